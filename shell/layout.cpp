// Resolution, scale factors and the layout pass. The screen was drawn for
// 1280 pixels at 15 twips per pixel; every other screen is scaled from it.
#include <cmath>

#include "shell/corvel.h"

namespace corvel {

namespace {

// Narrower screens are not supported: below this the design width applies.
constexpr int16_t minResolution = 800;

// Design places of the bars, which the pass sizes explicitly (twips).
constexpr float footerHeight = 1620;
constexpr float footerTop = 13740;
constexpr float headerHeight = 1560;

// Vertical pixels of the screens the design knows; 0 for any other width.
int16_t tableHeightOf(int width) {
    switch (width) {
        case 800: return 600;
        case 1024: return 768;
        case 1280: return 1024;
        default: return 0;
    }
}

// A quotient of the single-precision module values; a zero divisor is error 11.
float divide(float a, float b) {
    if (b == 0) throw PlatformError(11, "Division by zero");
    return a / b;
}

// Screens outside the table (1152, 900, ...) take the 4:3 height, so no
// accepted resolution collapses the screen to zero height.
float verticalScale(int16_t resolution, int16_t designHeight) {
    float height = tableHeightOf(resolution);
    if (height == 0) height = resolution * 3.0f / 4.0f;
    return divide(height, designHeight);
}

struct Axis {
    Prop prop;
    float argument;  // 0 keeps the design value and only scales it
    float scale;
    float correction;
    float twipsPerPixel;
};

// One coordinate of a control: the argument as given, or the design value
// scaled to whole pixels of the screen.
void placeAxis(Widget& w, const Axis& a, bool scaled) {
    if (a.argument != 0) {
        w.set(a.prop, Variant(static_cast<double>(a.argument)));
    } else if (scaled) {
        float design = static_cast<float>(w.get(a.prop).toDouble());
        float pixels = std::floor(design * a.scale / a.correction);
        w.set(a.prop, Variant(static_cast<double>(pixels * a.twipsPerPixel)));
    }
}

// The component's calls of PosObjekt: the design's font minimum, width and twips.
void place(MGlobal& m, Widget& control, float height, float left, float top, float width,
           bool font) {
    Widget* obj = &control;
    m.PosObjekt(obj, height, left, top, width, font, design::MinFontSize, design::Width,
                design::TwipsX, design::TwipsY, false);
}

// At its design place, only scaled.
void inPlace(MGlobal& m, Widget& control, bool font) { place(m, control, 0, 0, 0, 0, font); }

float leftOf(const Widget& w) { return static_cast<float>(w.left()); }
float topOf(const Widget& w) { return static_cast<float>(w.top()); }

}  // namespace

void MGlobal::HoleAufloesung(int16_t designWidth) {
    Trap trap(reportAs("HoleAufloesung"));
    const int16_t designHeight = tableHeightOf(designWidth);
    trap.step([&] {
        resolution = processVariables().ReadVariable(hostvar::resolution).toInt16();
    });
    if (resolution > designWidth || resolution < minResolution) resolution = designWidth;
    resolutionSuffix = std::to_string(resolution);
    twipsPerPixelX = env_.twipsPerPixelX;
    twipsPerPixelY = env_.twipsPerPixelY;
    trap.step([&] { scaleX = divide(resolution, designWidth); });
    trap.step([&] { scaleY = verticalScale(resolution, designHeight); });
    trap.step([&] {
        rightToLeft = processVariables().ReadVariable(hostvar::rightToLeft).toBool();
    });
}

void MGlobal::PosObjekt(Widget*& obj, float height, float left, float top, float width,
                        bool scaleFont, int16_t minFontSize, int16_t designWidth,
                        int16_t designTwipsX, int16_t designTwipsY, bool keepAlignment) {
    Trap trap(reportAs("PosObjekt"));
    auto target = [&]() -> Widget& {
        if (!obj) throw PlatformError(err::ObjectMissing, "Object variable not set");
        return *obj;
    };
    float corrX = 0, corrY = 0;
    trap.step([&] { corrX = divide(twipsPerPixelX * twipsPerPixelX, designTwipsX); });
    trap.step([&] { corrY = divide(twipsPerPixelY * twipsPerPixelY, designTwipsY); });
    const bool scaled = resolution != designWidth;

    if (scaleFont) {
        int16_t size = 0;
        trap.step([&] { size = target().get(Prop::FontSize).toInt16(); });
        if (scaled) {
            trap.step([&] {
                float font = static_cast<float>(target().get(Prop::FontSize).toDouble());
                size = toInt16Rounded(std::floor(scaleY * font));
            });
            if (size < minFontSize) size = minFontSize;
        }
        if (obj && upperCase(obj->typeName()) == "VWSINDEX") {
            trap.step([&] { target().set(Prop::FontClass, Variant("LSU" + std::to_string(size))); });
            auto alignment = [&] { return target().get(Prop::Alignment).toInt16(); };
            if (!keepAlignment && rightToLeft && trap.holds([&] {
                    int16_t a = alignment();
                    return a >= 0 && a <= 2;
                }))
                trap.step([&] {
                    target().set(Prop::Alignment, Variant(static_cast<int16_t>(alignment() + 3)));
                });
        } else {
            trap.step([&] { target().set(Prop::FontSize, Variant(static_cast<double>(size))); });
        }
    }

    for (const Axis& a : {Axis{Prop::Height, height, scaleY, corrY, twipsPerPixelY},
                          Axis{Prop::Left, left, scaleX, corrX, twipsPerPixelX},
                          Axis{Prop::Top, top, scaleY, corrY, twipsPerPixelY},
                          Axis{Prop::Width, width, scaleX, corrX, twipsPerPixelX}})
        trap.step([&] { placeAxis(target(), a, scaled); });
    obj = nullptr;
}

void Corvel::restoreComponentSize(Trap& trap) {
    trap.step([&] { UserControl.setHeight(design::ComponentHeight * m_.scaleY); });
    trap.step([&] { UserControl.setWidth(design::ComponentWidth * m_.scaleX); });
}

// Headings and the first cell keep their design places (scaled); every other
// cell follows the offset of its day and shift headings from the first ones.
void Corvel::layoutPass(Trap& trap) {
    const float sx = m_.scaleX, sy = m_.scaleY;
    restoreComponentSize(trap);
    trap.step([&] { place(m_, Fußzeile, footerHeight * sy, 0, footerTop * sy, design::ComponentWidth * sx, false); });
    trap.step([&] { place(m_, Header, headerHeight * sy, 0, 0, design::ComponentWidth * sx, false); });
    trap.step([&] { inPlace(m_, Überschrift, true); });
    for (Widget* input : {&IniEingabe, &Eingabemaske}) trap.step([&] { inPlace(m_, *input, false); });
    for (Widget* heading : {&UeberschriftSchicht, &UeberschriftZiel, &BeschriftungSchicht, &BeschriftungZiel})
        trap.step([&] { inPlace(m_, *heading, true); });

    // Day headings one pixel apart, shift headings one pixel below each other, in both tables.
    for (int first : {1, 8}) trap.step([&] { inPlace(m_, SoSa(first), true); });
    for (int i = 2; i <= grid::days; ++i)
        for (int table : {0, grid::days}) {
            trap.step([&] {
                Widget& neighbour = SoSa(i - 1 + table);
                float left = leftOf(neighbour) + static_cast<float>(neighbour.width()) + m_.twipsPerPixelX;
                place(m_, SoSa(i + table), 0, left, 0, 0, true);
            });
        }
    for (int first : {1, 5}) trap.step([&] { inPlace(m_, Schicht(first), true); });
    for (int i = 2; i <= grid::shiftsPerDay; ++i)
        for (int table : {0, grid::shiftsPerDay}) {
            trap.step([&] {
                Widget& neighbour = Schicht(i - 1 + table);
                float top = topOf(neighbour) + static_cast<float>(neighbour.height()) + m_.twipsPerPixelY;
                place(m_, Schicht(i + table), 0, 0, top, 0, true);
            });
        }
    layoutGrid(trap);

    const std::string fillPicture =
        ocxName + "\\" + ocxName + "_Shift_" + m_.resolutionSuffix + ".gif";
    for (Widget* button : {&SchichtAuffuellen, &ZielAuffuellen}) {
        trap.step([&] { inPlace(m_, *button, true); });
        trap.step([&] { assignPicture(*button, m_.LadeBild(fillPicture)); });
    }
    trap.step([&] { Shape(1).setWidth(SoSa(1).width()); });
    trap.step([&] { Shape(1).setHeight(Schicht(1).height()); });
    trap.step([&] { Shape(2).setWidth(SoSa(2).width()); });
    trap.step([&] { Shape(2).setHeight(Schicht(2).height()); });
    trap.step([&] { inPlace(m_, FehlerText, true); });
}

// The target table takes its columns from the day headings of the time table
// and its rows from its own shift headings.
void Corvel::layoutGrid(Trap& trap) {
    const int16_t sizeMode = m_.resolution == design::Width ? 2 : 1;
    for (int day = 1; day <= grid::days; ++day) {
        for (int shift = 1; shift <= grid::shiftsPerDay; ++shift) {
            const int n = grid::cellOf(day, shift);
            if (n == 1) {
                for (ControlArray* x : {&Sollwert, &Stunden, &Minuten, &DoppelPunkt, &Ziel})
                    trap.step([&] { inPlace(m_, (*x)(1), true); });
            } else {
                for (ControlArray* x : {&Sollwert, &Stunden, &DoppelPunkt, &Minuten})
                    trap.step([&] {
                        float left = leftOf(SoSa(day)) + leftOf((*x)(1)) - leftOf(SoSa(1));
                        float top = topOf(Schicht(shift)) + topOf((*x)(1)) - topOf(Schicht(1));
                        place(m_, (*x)(n), 0, left, top, 0, true);
                    });
                trap.step([&] {
                    float left = leftOf(SoSa(day)) + leftOf(Ziel(1)) - leftOf(SoSa(1));
                    float top = topOf(Schicht(shift + 4)) + topOf(Ziel(1)) - topOf(Schicht(5));
                    place(m_, Ziel(n), 0, left, top, 0, true);
                });
            }
            for (ControlArray* x : {&Stunden, &Minuten, &Ziel})
                trap.step([&] { (*x)(n).set(Prop::SizeMode, Variant(sizeMode)); });
        }
    }
}

}  // namespace corvel
