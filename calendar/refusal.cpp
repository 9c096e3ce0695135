#include "calendar/refusal.h"

namespace corvel::calendar {

const char* refusalCode(Refusal r) {
    switch (r) {
        case Refusal::BadValue:
            return "bad-value";
        case Refusal::UnknownRegion:
            return "unknown-region";
        case Refusal::UnknownTemplate:
            return "unknown-template";
        case Refusal::UnknownEntry:
            return "unknown-entry";
        case Refusal::Overlap:
            return "overlap";
        case Refusal::InUse:
            return "in-use";
        case Refusal::Closed:
            return "closed";
        case Refusal::BadFile:
            return "bad-file";
        case Refusal::Unavailable:
            return "unavailable";
    }
    return "bad-value";
}

}  // namespace corvel::calendar
