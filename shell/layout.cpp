// Resolution, scale factors and the layout pass.
// Not built yet: every routine below is an empty placeholder.
#include "shell/corvel.h"

namespace corvel {

void MGlobal::HoleAufloesung(int16_t) {}
void MGlobal::PosObjekt(Widget*& obj, float, float, float, float, bool, int16_t, int16_t, int16_t, int16_t, bool) { obj = nullptr; }
void Corvel::layoutPass() {}

}  // namespace corvel
