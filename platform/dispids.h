// Dispatch identifiers of the members and events the component uses on the
// host's controls and the companion controls, where a member has no name of
// its own. The widget kit addresses the same members by role (Prop); this is
// the table that ties the two together for anyone wiring a real kit.
#pragma once

#include <cstdint>

#include "platform/widget.h"

namespace corvel::dispids {

// Label of the HMI kit (type name "VWSIndex").
namespace label {
constexpr int32_t Text = 28;
constexpr int32_t BackColor = 17;
constexpr int32_t ForeColor = 19;
constexpr int32_t SizeMode = 4;
constexpr int32_t MouseDownEvent = 12;  // (Index, Button, Shift, X, Y)
}  // namespace label

// Key of the HMI kit (type name "VWSKey").
namespace key {
constexpr int32_t BackColor = -501;  // the standard BackColor
constexpr int32_t Picture = 40;
constexpr int32_t MouseDownEvent = 12;
constexpr int32_t ClickEvent = 9;
}  // namespace key

// Input variable "Pseudo" (type name "VWSVarIn").
namespace variableInput {
constexpr int32_t VariableName = 7;
constexpr int32_t Value = 8;
constexpr int32_t UpperLimit = 21;
constexpr int32_t LowerLimit = 22;
}  // namespace variableInput

// Language selector: text of a key in the current language.
namespace languageSelector {
constexpr int32_t Text = 34;
}

// Input mask.
namespace inputMask {
constexpr int32_t Active = 0x68030000;
constexpr int32_t EditedVariable = 0x68030001;
constexpr int32_t EingabeAenderungEvent = 10;
constexpr int32_t EingabefertigEvent = 9;
}  // namespace inputMask

// Parameter input.
namespace parameterInput {
constexpr int32_t LimitsMode = 0x68030000;
constexpr int32_t ParamName1 = 0x68030002;
constexpr int32_t ParamName2 = 0x68030003;
constexpr int32_t RequiredLevel = 0x68030004;
constexpr int32_t UpperLimit = 0x68030005;
constexpr int32_t LowerLimit = 0x68030006;
constexpr int32_t AbsUpperLimit = 0x68030007;
constexpr int32_t AbsLowerLimit = 0x68030008;
constexpr int32_t Active = 0x68030009;
constexpr int32_t EditedVariable = 0x6803000A;
constexpr int32_t EingabeFertigEvent = 9;
constexpr int32_t LostFocusEvent = 1;
}  // namespace parameterInput

// Footer bar: every per-key member takes the key number as index argument.
namespace footer {
constexpr int32_t KeyEnabled = 0x68030004;
constexpr int32_t KeyTextNumber = 0x68030005;
constexpr int32_t KeyColour = 0x68030006;
constexpr int32_t KeyPicture = 0x68030007;
constexpr int32_t KeyColourRead = 0x68030008;
constexpr int32_t TasteClickEvent = 9;  // (key)
}  // namespace footer

// Header bar.
namespace header {
constexpr int32_t SpracheGeandertEvent = 12;
}

// The data server's custom interface: slot of each operation in interface order.
namespace dataServer {
constexpr int SubscribeItem = 1;
constexpr int Unsubscribe = 2;
constexpr int GetRangeValues = 4;
constexpr int ReadItem = 5;
constexpr int WriteItem = 6;
}  // namespace dataServer

// The dispatch identifier of a property on a control of the given kind; 0 for
// standard container members (Left, Top, Visible, ...) and kit-only roles.
constexpr int32_t of(const char* controlKind, Prop p) {
    auto is = [controlKind](const char* k) {
        const char* a = controlKind;
        const char* b = k;
        while (*a && *a == *b) ++a, ++b;
        return *a == *b;
    };
    if (is(kind::Label)) {
        switch (p) {
            case Prop::Text: return label::Text;
            case Prop::BackColor: return label::BackColor;
            case Prop::ForeColor: return label::ForeColor;
            case Prop::SizeMode: return label::SizeMode;
            default: return 0;
        }
    }
    if (is(kind::Key)) {
        switch (p) {
            case Prop::BackColor: return key::BackColor;
            case Prop::Picture: return key::Picture;
            default: return 0;
        }
    }
    if (is(kind::VariableInput)) {
        switch (p) {
            case Prop::VariableName: return variableInput::VariableName;
            case Prop::Value: return variableInput::Value;
            case Prop::UpperLimit: return variableInput::UpperLimit;
            case Prop::LowerLimit: return variableInput::LowerLimit;
            default: return 0;
        }
    }
    if (is(kind::InputMask)) {
        switch (p) {
            case Prop::Active: return inputMask::Active;
            case Prop::EditedVariable: return inputMask::EditedVariable;
            default: return 0;
        }
    }
    if (is(kind::ParameterInput)) {
        switch (p) {
            case Prop::LimitsMode: return parameterInput::LimitsMode;
            case Prop::ParamName1: return parameterInput::ParamName1;
            case Prop::ParamName2: return parameterInput::ParamName2;
            case Prop::RequiredLevel: return parameterInput::RequiredLevel;
            case Prop::UpperLimit: return parameterInput::UpperLimit;
            case Prop::LowerLimit: return parameterInput::LowerLimit;
            case Prop::AbsUpperLimit: return parameterInput::AbsUpperLimit;
            case Prop::AbsLowerLimit: return parameterInput::AbsLowerLimit;
            case Prop::Active: return parameterInput::Active;
            case Prop::EditedVariable: return parameterInput::EditedVariable;
            default: return 0;
        }
    }
    if (is(kind::Footer)) {
        switch (p) {
            case Prop::KeyEnabled: return footer::KeyEnabled;
            case Prop::KeyTextNumber: return footer::KeyTextNumber;
            case Prop::KeyColour: return footer::KeyColour;
            case Prop::KeyPicture: return footer::KeyPicture;
            default: return 0;
        }
    }
    return 0;
}

}  // namespace corvel::dispids
