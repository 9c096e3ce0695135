/*
 * Converts whatever a step threw into a PlatformError and hands it to the trap's display, if one
 * is set.
 */
#include "platform/error.h"

#include <new>

namespace corvel {

PlatformError asPlatformError(std::exception_ptr e) {
    try {
        // The handlers for bad_alloc and out_of_range must precede their base std::exception, or
        // numbers 7 and 9 would be lost.
        std::rethrow_exception(e);
    } catch (const PlatformError& p) {
        return p;
    } catch (const std::bad_alloc&) {
        return PlatformError(7, "Out of memory");
    } catch (const std::out_of_range& x) {
        return PlatformError(err::SubscriptOutOfRange, x.what());
    } catch (const std::exception& x) {
        return PlatformError(err::InvalidCall, x.what());
    } catch (...) {
        return PlatformError(err::InvalidCall, "Unknown failure");
    }
}

void Trap::report(std::exception_ptr e) {
    // Counted first, so ignored errors still show in failures().
    ++failures_;
    if (!display_) return;
    PlatformError error = asPlatformError(e);
    try {
        display_(error);
    } catch (...) {
        // A display that fails itself must not stop the routine.
    }
}

}  // namespace corvel
