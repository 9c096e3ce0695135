// The one exception type of the platform and the error trap every routine of
// the component runs its steps through. No routine hand-writes try/catch.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace corvel {

// Error numbers the component and its platform use.
namespace err {
constexpr int InvalidCall = 5;
constexpr int Overflow = 6;
constexpr int SubscriptOutOfRange = 9;
constexpr int TypeMismatch = 13;
constexpr int InvalidUseOfNull = 94;
constexpr int FileNotFound = 53;
constexpr int PathNotFound = 76;
constexpr int ObjectRequired = 424;
constexpr int ObjectMissing = 91;  // object variable not set
constexpr int DataServer = 1000;   // a data-server call that failed
constexpr int Database = 3000;     // the preset database
constexpr int Automation = 438;    // object does not support this method
}  // namespace err

class PlatformError : public std::runtime_error {
public:
    PlatformError(int number, std::string description, std::string source = "Corvel")
        : std::runtime_error(description),
          number_(number),
          description_(std::move(description)),
          source_(std::move(source)) {}
    int number() const { return number_; }
    const std::string& description() const { return description_; }
    const std::string& source() const { return source_; }

private:
    int number_;
    std::string description_;
    std::string source_;
};

// Turns whatever was thrown into the platform's error (number, description, source).
PlatformError asPlatformError(std::exception_ptr e);

// How a trap reports a failure: ErrMessage under a procedure name, a message
// box, or nothing at all.
using ErrorDisplay = std::function<void(const PlatformError&)>;

// The error rule of the component: a failing step is reported and the routine
// goes on with the next step; a failing condition runs the steps it guards.
//
//   Trap trap(display);
//   trap.step([&] { ... });                       // failure reported, go on
//   if (trap.holds([&] { return cond; })) { ... }  // true also when cond failed
class Trap {
public:
    explicit Trap(ErrorDisplay display) : display_(std::move(display)) {}

    // Switches the display for the following steps (creation, show, transfer).
    void setDisplay(ErrorDisplay display) { display_ = std::move(display); }
    // Errors of the following steps are ignored.
    void ignoreErrors() { display_ = nullptr; }

    template <class F>
    bool step(F&& f) {
        try {
            f();
            return true;
        } catch (...) {
            report(std::current_exception());
            return false;
        }
    }

    template <class F>
    bool holds(F&& condition) {
        try {
            return static_cast<bool>(condition());
        } catch (...) {
            report(std::current_exception());
            return true;
        }
    }

    // A value computed by a step; on failure the fallback is kept.
    template <class T, class F>
    T value(F&& f, T fallback) {
        try {
            return f();
        } catch (...) {
            report(std::current_exception());
            return fallback;
        }
    }

    int failures() const { return failures_; }

private:
    void report(std::exception_ptr e);
    ErrorDisplay display_;
    int failures_ = 0;
};

}  // namespace corvel
