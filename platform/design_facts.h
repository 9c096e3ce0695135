// Facts of the screen's design that the component, the host and the test kit
// all rely on: the component's file name, the shape of the plan grid, the roles
// and text numbers of the footer keys, the text keys of the screen and the
// names of the host's process variables. Standard library only, so every layer
// may include it.
#pragma once

#include <cstdint>
#include <string>

#ifndef CORVEL_OCX_NAME
#error "CORVEL_OCX_NAME is set by the build (a public definition of corvel_platform)"
#endif

namespace corvel {

// The component's own file name (its folder, INI file, database, pictures and
// error log), as the build sets it: CORVEL_OCX_NAME in CMakeLists.txt.
constexpr const char* componentFileName = CORVEL_OCX_NAME;

// The weekly plan: 7 days (1 = Sunday) of 4 shifts, 28 cells in cell order
// (cell = (day - 1) * 4 + shift).
namespace grid {
constexpr int days = 7;
constexpr int shiftsPerDay = 4;
constexpr int cells = days * shiftsPerDay;
constexpr int lastCellIndex = cells - 1;  // of the 0-based plan arrays
// Cell of a day (1 = Sunday) and shift (1 to 4), and back.
constexpr int cellOf(int day, int shift) { return (day - 1) * shiftsPerDay + shift; }
constexpr int dayOf(int cell) { return (cell - 1) / shiftsPerDay + 1; }
constexpr int shiftOf(int cell) { return (cell - 1) % shiftsPerDay + 1; }
}  // namespace grid

// The footer bar: keys 1 to 11, the first ten configured per machine in the
// component's INI file, key 11 always there.
namespace footer {
constexpr int keyCount = 11;
constexpr int configuredKeys = 10;
constexpr int16_t loginKey = 3;          // shows the access level; the host opens the login
constexpr int16_t parameterModeKey = 4;  // switches parameter mode
constexpr int16_t nextMachineKey = 9;    // with more than one machine
constexpr int16_t acceptKey = 10;        // writes pending changes
constexpr int16_t discardKey = 11;       // throws them away; otherwise the exit key
constexpr int16_t parameterModeLevel = 5;  // exactly this access level, not more
// Key k of machine n shows the text number n * 100 + 1000 + k (the component takes
// it in 16-bit arithmetic); the accept and discard keys show confirmTextNumber
// while changes wait to be written or discarded.
constexpr int textNumbersPerMachine = 100;
constexpr int firstTextNumber = 1000;
constexpr int keyTextNumber(int machine, int key) { return machine * textNumbersPerMachine + firstTextNumber + key; }
constexpr int16_t confirmTextNumber = 10000;
}  // namespace footer

// The data server's configuration file (an absolute name, not one of the project's):
// machine n's topic is the entry Topic of its section [M0<n>].
namespace dcs {
constexpr const char* configuration = "C:\\VelmoDCS\\VDcs.ini";
inline std::string machineSection(int machine) { return "M0" + std::to_string(machine); }
}  // namespace dcs

// Keys of the project's language tables the screen shows.
namespace textkey {
// The component's own texts: "@Corvel." + number; the shift labels are 11 to 14,
// the day labels 21 to 27.
inline std::string component(int number) { return "@Corvel." + std::to_string(number); }
inline std::string shiftLabel(int shift) { return component(10 + shift); }
inline std::string dayLabel(int day) { return component(20 + day); }
// A text number of the footer bar: "Standard." + number.
inline std::string standard(int number) { return "Standard." + std::to_string(number); }
constexpr int dataServerMessage = 1000;  // the second line of a failed data-server call's message
constexpr int notPermitted = 15000;      // a press where operation is not permitted
}  // namespace textkey

// Process variables of the host.
namespace hostvar {
constexpr const char* accessLevel = "Ch-1.intern<.passwort>";
constexpr const char* currentMachine = "Ch-1.intern<.aktuelle_maschine>";
constexpr const char* machineCount = "parameter<.maschinenanzahl>";
constexpr const char* ocxName = "Ch-1.intern<.ocxname>";
constexpr const char* timeInputAllowed = "parameter<.uhrzeiteingabe>";
constexpr const char* resolution = "parameter<.aufloesung>";
constexpr const char* rightToLeft = "Ch-1.param_client<.arabisch>";
// The input variables the keypad edits through Pseudo: a time, a target.
constexpr const char* timeInput = "Ch-1.intern_v<.i1_01>";
constexpr const char* targetInput = "Ch-1.intern_v<.l1_01>";
// Name of machine n.
inline std::string machineName(int machine) {
    return "parameter<.maschinenbez_" + std::to_string(machine) + ">";
}
}  // namespace hostvar

}  // namespace corvel
