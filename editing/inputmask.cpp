// The input mask dialogue and the footer keys.
#include "shell/corvel.h"

namespace corvel {

namespace {
// Footer keys of the editing dialogue.
constexpr int16_t parameterModeKey = 4;
constexpr int16_t acceptKey = 10;
constexpr int16_t discardKey = 11;
constexpr int16_t confirmTextNumber = 10000;
}  // namespace

void Corvel::Eingabemaske_EingabeAenderung() {}
void Corvel::Eingabemaske_Eingabefertig() {}
void Corvel::Fußzeile_TasteClick(int16_t) {}

// Keys 10 and 11 become the accept and the discard key. Each write is its own
// step, so one failing key member does not leave the other key unarmed.
void Corvel::armConfirmKeys(Trap& trap) {
    trap.step([&] { Fußzeile.set(Prop::KeyPicture, Variant("Standard\\OK.wmf"), acceptKey); });
    trap.step([&] { Fußzeile.set(Prop::KeyPicture, Variant("Standard\\ESC.wmf"), discardKey); });
    trap.step([&] { Fußzeile.set(Prop::KeyTextNumber, Variant(confirmTextNumber), acceptKey); });
    trap.step([&] { Fußzeile.set(Prop::KeyTextNumber, Variant(confirmTextNumber), discardKey); });
    confirmKeysActive = true;
    trap.step([&] { Fußzeile.set(Prop::KeyEnabled, Variant(true), acceptKey); });
    trap.step([&] { Fußzeile.set(Prop::KeyEnabled, Variant(true), discardKey); });
}

void Corvel::armConfirmKeys() {
    Trap trap(m_.reportAs("armConfirmKeys"));
    armConfirmKeys(trap);
}

}  // namespace corvel
