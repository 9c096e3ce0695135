// The constituent controls of the component with their design-time values,
// as the screen was drawn for 1280 pixels at 15 twips per pixel.
#include <string>

#include "shell/corvel.h"

namespace corvel {

namespace {

struct Rect {
    float left, top, width, height;
};

void place(Widget& w, Rect r) {
    w.init(Prop::Left, Variant(static_cast<double>(r.left)));
    w.init(Prop::Top, Variant(static_cast<double>(r.top)));
    w.init(Prop::Width, Variant(static_cast<double>(r.width)));
    w.init(Prop::Height, Variant(static_cast<double>(r.height)));
    w.init(Prop::Visible, Variant(true));
    w.init(Prop::Enabled, Variant(true));
}

Widget& label(Screen& s, const std::string& name, int index, Rect r, double fontSize,
              const std::string& textKey = "", int16_t alignment = 2) {
    Widget& w = s.add(kind::Label, name, index);
    place(w, r);
    w.init(Prop::FontSize, Variant(fontSize));
    w.init(Prop::Alignment, Variant(alignment));
    w.init(Prop::BackColor, Variant(colour::Silver));
    w.init(Prop::ForeColor, Variant(colour::Black));
    if (!textKey.empty()) {
        w.init(Prop::TextKey, Variant(textKey));
        w.init(Prop::Text, Variant(textKey));
    } else {
        w.init(Prop::Text, Variant(""));
    }
    return w;
}

// Until the first controller data arrive the grid shows no plan.
Widget& placeholder(Widget& w, const char* text) {
    w.init(Prop::Text, Variant(text));
    return w;
}

Widget& key(Screen& s, const std::string& name, int index, Rect r) {
    Widget& w = s.add(kind::Key, name, index);
    place(w, r);
    w.init(Prop::FontSize, Variant(8.25));
    w.init(Prop::BackColor, Variant(colour::Silver));
    w.init(Prop::Picture, Variant(""));
    return w;
}

Widget& plain(Screen& s, const char* kindName, const std::string& name, Rect r, int index = 0) {
    Widget& w = s.add(kindName, name, index);
    place(w, r);
    return w;
}

ControlArray makeArray(Screen& s, int lo, int hi, auto makeOne) {
    std::vector<Widget*> items;
    for (int i = lo; i <= hi; ++i) items.push_back(&makeOne(s, i));
    return ControlArray(lo, std::move(items));
}

// Fonts of the design (points).
constexpr double headingFont = 26.25;
constexpr double captionFont = 18.0;
constexpr double cellFont = 15.75;

Screen& buildUserControl(Screen& s) {
    Widget& uc = s.add(kind::UserControl, "UserControl", 0);
    place(uc, {0, 0, design::ComponentWidth, design::ComponentHeight});
    uc.init(Prop::Picture, Variant(""));
    return s;
}

Widget& makeTimer(Screen& s) {
    Widget& w = s.add(kind::Timer, "Timer", 0);
    w.init(Prop::Enabled, Variant(true));
    w.init(Prop::Interval, Variant(design::TimerInterval));
    return w;
}

}  // namespace

Corvel::Corvel(MGlobal& module)
    : screen_(),
      m_(module),
      UserControl(buildUserControl(screen_).find("UserControl")),
      Stunden(makeArray(screen_, 1, grid::cells,
                        [](Screen& s, int i) -> Widget& {
                            return placeholder(label(s, "Stunden", i, {4035, 3705, 600, 525}, cellFont), "??");
                        })),
      Minuten(makeArray(screen_, 1, grid::cells,
                        [](Screen& s, int i) -> Widget& {
                            return placeholder(label(s, "Minuten", i, {4815, 3705, 600, 525}, cellFont), "??");
                        })),
      DoppelPunkt(makeArray(screen_, 1, grid::cells,
                            [](Screen& s, int i) -> Widget& {
                                Widget& w = label(s, "DoppelPunkt", i, {4680, 3705, 120, 525},
                                                  captionFont);
                                w.init(Prop::Text, Variant(":"));
                                return w;
                            })),
      Sollwert(makeArray(screen_, 1, grid::cells,
                         [](Screen& s, int i) -> Widget& {
                             return key(s, "Sollwert", i, {3465, 3705, 510, 525});
                         })),
      Ziel(makeArray(screen_, 1, grid::cells,
                     [](Screen& s, int i) -> Widget& {
                         return placeholder(label(s, "Ziel", i, {3465, 8595, 1950, 525}, cellFont), "????");
                     })),
      SoSa(makeArray(screen_, 1, 2 * grid::days,
                     [](Screen& s, int i) -> Widget& {
                         int day = i <= grid::days ? i : i - grid::days;
                         float left = 3330 + (day - 1) * 2235.0f;
                         float top = i <= grid::days ? 3090 : 7980;
                         return label(s, "SoSa", i, {left, top, 2220, 465}, captionFont,
                                      textkey::dayLabel(day));
                     })),
      Schicht(makeArray(screen_, 1, 2 * grid::shiftsPerDay,
                        [](Screen& s, int i) -> Widget& {
                            int shift = i <= grid::shiftsPerDay ? i : i - grid::shiftsPerDay;
                            float top = (i <= grid::shiftsPerDay ? 3660 : 8550) + (shift - 1) * 630.0f;
                            return label(s, "Schicht", i, {240, top, 2985, 615}, captionFont,
                                         textkey::shiftLabel(shift), 0);
                        })),
      Shape(makeArray(screen_, 1, 2,
                      [](Screen& s, int i) -> Widget& {
                          Rect r = i == 1 ? Rect{240, 6375, 2220, 615} : Rect{240, 11190, 2220, 615};
                          Widget& w = plain(s, kind::Shape, "Shape", r, i);
                          w.init(Prop::BackColor, Variant(colour::LightGreen));
                          return w;
                      })),
      Überschrift(label(screen_, "Überschrift", 0, {0, 1560, 19200, 680}, headingFont, textkey::component(0))),
      UeberschriftSchicht(label(screen_, "UeberschriftSchicht", 0, {165, 2265, 18870, 675},
                                headingFont, textkey::component(30), 0)),
      BeschriftungSchicht(label(screen_, "BeschriftungSchicht", 0, {240, 3090, 2985, 465},
                                captionFont, textkey::component(10), 0)),
      UeberschriftZiel(label(screen_, "UeberschriftZiel", 0, {165, 7155, 18870, 675}, headingFont,
                             textkey::component(31), 0)),
      BeschriftungZiel(label(screen_, "BeschriftungZiel", 0, {240, 7980, 2985, 465}, captionFont,
                             textkey::component(10), 0)),
      FehlerText(label(screen_, "FehlerText", 0, {210, 12525, 18780, 675}, headingFont, "", 0)),
      SchichtAuffuellen(key(screen_, "SchichtAuffuellen", 0, {3300, 6285, 15690, 525})),
      ZielAuffuellen(key(screen_, "ZielAuffuellen", 0, {3300, 11175, 15690, 525})),
      Pseudo(plain(screen_, kind::VariableInput, "Pseudo", {6000, 0, 600, 525})),
      VWLanguage(plain(screen_, kind::LanguageSelector, "VWLanguage", {0, 0, 0, 0})),
      IniEingabe(plain(screen_, kind::ParameterInput, "IniEingabe", {19000, 6900, 7530, 4920})),
      Eingabemaske(plain(screen_, kind::InputMask, "Eingabemaske", {19000, 2235, 4125, 9975})),
      Header(plain(screen_, kind::Header, "Header", {0, 0, 19200, 1560})),
      Fußzeile(plain(screen_, kind::Footer, "Fußzeile", {0, 13740, 19200, 1620})),
      Timer(makeTimer(screen_)) {
    FehlerText.init(Prop::Visible, Variant(false));
    Pseudo.init(Prop::VariableName, Variant(hostvar::timeInput));
    Pseudo.init(Prop::Value, Variant(0.0));
    Pseudo.init(Prop::Visible, Variant(false));
    VWLanguage.init(Prop::Visible, Variant(false));
    for (Widget* input : {&Eingabemaske, &IniEingabe}) {
        input->init(Prop::Active, Variant(false));
        input->init(Prop::Visible, Variant(false));
    }
    for (int k = 1; k <= footer::keyCount; ++k) {
        Fußzeile.init(Prop::KeyEnabled, Variant(false), k);
        Fußzeile.init(Prop::KeyColour, Variant(colour::Silver), k);
        Fußzeile.init(Prop::KeyPicture, Variant(""), k);
        Fußzeile.init(Prop::KeyTextNumber, Variant(int16_t{0}), k);
    }
    savedKeyColours.fill(0);
    screen_.shareDesign();
}

Corvel::~Corvel() = default;

const std::string& Corvel::languageText(const std::string& key) { return m_.languageText(key); }

}  // namespace corvel
