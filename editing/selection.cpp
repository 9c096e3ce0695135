// Presses on the grid become edits.
// Not built yet: every routine below is an empty placeholder.
#include "shell/corvel.h"

namespace corvel {

void Corvel::WertGedrueckt(int16_t) {}
void Corvel::Stunden_MouseDown(int16_t, int16_t, int16_t, float, float) {}
void Corvel::Minuten_MouseDown(int16_t, int16_t, int16_t, float, float) {}
void Corvel::Sollwert_MouseDown(int16_t, int16_t, int16_t, float, float) {}
void Corvel::Ziel_MouseDown(int16_t, int16_t, int16_t, float, float) {}

}  // namespace corvel
