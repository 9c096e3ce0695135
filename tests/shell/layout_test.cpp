// Resolution, scale factors, PosObjekt and the layout pass.
#include <gtest/gtest.h>

#include "support/fixture.h"

namespace corvel::testing {
namespace {

class LayoutTest : public ComponentTest {
protected:
    Corvel& createAt(int16_t resolution, float twipsPerPixel = 15) {
        station.variables->values[hostvar::resolution] = Variant(resolution);
        station.twipsPerPixel = twipsPerPixel;
        return create();
    }
};

struct Placed {
    const char* name;
    int index;
    double left, top, width, height;
    const char* font;  // font class of a label, or the font size of a button
};

void expectPlaced(Corvel& c, const Placed& p, const std::string& where) {
    Widget& w = c.screen().find(p.name, p.index);
    std::string label = where + " " + p.name + "(" + std::to_string(p.index) + ")";
    EXPECT_EQ(w.left(), p.left) << label;
    EXPECT_EQ(w.top(), p.top) << label;
    EXPECT_EQ(w.width(), p.width) << label;
    EXPECT_EQ(w.height(), p.height) << label;
    if (!*p.font) return;
    if (w.kind() == kind::Label)
        EXPECT_EQ(w.get(Prop::FontClass).toString(), p.font) << label;
    else
        EXPECT_EQ(w.get(Prop::FontSize).toDouble(), std::stod(p.font)) << label;
}

// Controls at the three screens the design knows (15 twips per pixel).
const std::vector<Placed> at800 = {
    {"UserControl", 0, 0, 0, 12000, 9000, ""},
    {"Header", 0, 0, 0, 12000, 914.0625, ""},
    {"Fußzeile", 0, 0, 8050.78125, 12000, 949.21875, ""},
    {"Überschrift", 0, 0, 900, 12000, 390, "LSU15"},
    {"UeberschriftSchicht", 0, 90, 1320, 11790, 390, "LSU15"},
    {"BeschriftungSchicht", 0, 150, 1800, 1860, 270, "LSU10"},
    {"UeberschriftZiel", 0, 90, 4185, 11790, 390, "LSU15"},
    {"BeschriftungZiel", 0, 150, 4665, 1860, 270, "LSU10"},
    {"FehlerText", 0, 120, 7335, 11730, 390, "LSU15"},
    {"SchichtAuffuellen", 0, 2055, 3675, 9795, 300, "8"},
    {"ZielAuffuellen", 0, 2055, 6540, 9795, 300, "8"},
    {"Eingabemaske", 0, 11865, 1305, 2565, 5835, ""},
    {"IniEingabe", 0, 11865, 4035, 4695, 2880, ""},
    {"SoSa", 1, 2070, 1800, 1380, 270, "LSU10"},
    {"SoSa", 2, 3465, 1800, 1380, 270, "LSU10"},
    {"SoSa", 7, 10440, 1800, 1380, 270, "LSU10"},
    {"SoSa", 8, 2070, 4665, 1380, 270, "LSU10"},
    {"SoSa", 14, 10440, 4665, 1380, 270, "LSU10"},
    {"Schicht", 1, 150, 2130, 1860, 360, "LSU10"},
    {"Schicht", 2, 150, 2505, 1860, 360, "LSU10"},
    {"Schicht", 4, 150, 3255, 1860, 360, "LSU10"},
    {"Schicht", 5, 150, 4995, 1860, 360, "LSU10"},
    {"Schicht", 8, 150, 6120, 1860, 360, "LSU10"},
    {"Sollwert", 1, 2160, 2160, 315, 300, "8"},
    {"Stunden", 1, 2520, 2160, 375, 300, "LSU9"},
    {"DoppelPunkt", 1, 2925, 2160, 75, 300, "LSU10"},
    {"Minuten", 1, 3000, 2160, 375, 300, "LSU9"},
    {"Ziel", 1, 2160, 5025, 1215, 300, "LSU9"},
    {"Sollwert", 6, 3555, 2535, 315, 300, "8"},
    {"Stunden", 6, 3915, 2535, 375, 300, "LSU9"},
    {"DoppelPunkt", 6, 4320, 2535, 75, 300, "LSU10"},
    {"Minuten", 6, 4395, 2535, 375, 300, "LSU9"},
    {"Ziel", 6, 3555, 5400, 1215, 300, "LSU9"},
    {"Stunden", 28, 10890, 3285, 375, 300, "LSU9"},
    {"Ziel", 28, 10530, 6150, 1215, 300, "LSU9"},
    {"Shape", 1, 240, 6375, 1380, 360, ""},
    {"Shape", 2, 240, 11190, 1380, 360, ""},
};

const std::vector<Placed> at1024 = {
    {"UserControl", 0, 0, 0, 15360, 11520, ""},
    {"Header", 0, 0, 0, 15360, 1170, ""},
    {"Fußzeile", 0, 0, 10305, 15360, 1215, ""},
    {"Überschrift", 0, 0, 1170, 15360, 510, "LSU19"},
    {"UeberschriftSchicht", 0, 120, 1695, 15090, 495, "LSU19"},
    {"BeschriftungSchicht", 0, 180, 2310, 2385, 345, "LSU13"},
    {"UeberschriftZiel", 0, 120, 5355, 15090, 495, "LSU19"},
    {"BeschriftungZiel", 0, 180, 5985, 2385, 345, "LSU13"},
    {"FehlerText", 0, 165, 9390, 15015, 495, "LSU19"},
    {"SchichtAuffuellen", 0, 2640, 4710, 12540, 390, "8"},
    {"ZielAuffuellen", 0, 2640, 8370, 12540, 390, "8"},
    {"Eingabemaske", 0, 15195, 1665, 3300, 7470, ""},
    {"IniEingabe", 0, 15195, 5175, 6015, 3690, ""},
    {"SoSa", 1, 2655, 2310, 1770, 345, "LSU13"},
    {"SoSa", 2, 4440, 2310, 1770, 345, "LSU13"},
    {"SoSa", 7, 13365, 2310, 1770, 345, "LSU13"},
    {"SoSa", 8, 2655, 5985, 1770, 345, "LSU13"},
    {"SoSa", 14, 13365, 5985, 1770, 345, "LSU13"},
    {"Schicht", 1, 180, 2745, 2385, 450, "LSU13"},
    {"Schicht", 2, 180, 3210, 2385, 450, "LSU13"},
    {"Schicht", 4, 180, 4140, 2385, 450, "LSU13"},
    {"Schicht", 5, 180, 6405, 2385, 450, "LSU13"},
    {"Schicht", 8, 180, 7800, 2385, 450, "LSU13"},
    {"Sollwert", 1, 2760, 2775, 405, 390, "8"},
    {"Stunden", 1, 3225, 2775, 480, 390, "LSU11"},
    {"DoppelPunkt", 1, 3735, 2775, 90, 390, "LSU13"},
    {"Minuten", 1, 3840, 2775, 480, 390, "LSU11"},
    {"Ziel", 1, 2760, 6435, 1560, 390, "LSU11"},
    {"Sollwert", 6, 4545, 3240, 405, 390, "8"},
    {"Stunden", 6, 5010, 3240, 480, 390, "LSU11"},
    {"DoppelPunkt", 6, 5520, 3240, 90, 390, "LSU13"},
    {"Minuten", 6, 5625, 3240, 480, 390, "LSU11"},
    {"Ziel", 6, 4545, 6900, 1560, 390, "LSU11"},
    {"Stunden", 28, 13935, 4170, 480, 390, "LSU11"},
    {"Ziel", 28, 13470, 7830, 1560, 390, "LSU11"},
    {"Shape", 1, 240, 6375, 1770, 450, ""},
    {"Shape", 2, 240, 11190, 1770, 450, ""},
};

const std::vector<Placed> at1280 = {
    {"UserControl", 0, 0, 0, 19200, 15360, ""},
    {"Header", 0, 0, 0, 19200, 1560, ""},
    {"Fußzeile", 0, 0, 13740, 19200, 1620, ""},
    {"Überschrift", 0, 0, 1560, 19200, 680, "LSU26"},
    {"UeberschriftSchicht", 0, 165, 2265, 18870, 675, "LSU26"},
    {"BeschriftungSchicht", 0, 240, 3090, 2985, 465, "LSU18"},
    {"UeberschriftZiel", 0, 165, 7155, 18870, 675, "LSU26"},
    {"BeschriftungZiel", 0, 240, 7980, 2985, 465, "LSU18"},
    {"FehlerText", 0, 210, 12525, 18780, 675, "LSU26"},
    {"SchichtAuffuellen", 0, 3300, 6285, 15690, 525, "8"},
    {"ZielAuffuellen", 0, 3300, 11175, 15690, 525, "8"},
    {"Eingabemaske", 0, 19000, 2235, 4125, 9975, ""},
    {"IniEingabe", 0, 19000, 6900, 7530, 4920, ""},
    {"SoSa", 1, 3330, 3090, 2220, 465, "LSU18"},
    {"SoSa", 2, 5565, 3090, 2220, 465, "LSU18"},
    {"SoSa", 7, 16740, 3090, 2220, 465, "LSU18"},
    {"SoSa", 8, 3330, 7980, 2220, 465, "LSU18"},
    {"SoSa", 14, 16740, 7980, 2220, 465, "LSU18"},
    {"Schicht", 1, 240, 3660, 2985, 615, "LSU18"},
    {"Schicht", 2, 240, 4290, 2985, 615, "LSU18"},
    {"Schicht", 4, 240, 5550, 2985, 615, "LSU18"},
    {"Schicht", 5, 240, 8550, 2985, 615, "LSU18"},
    {"Schicht", 8, 240, 10440, 2985, 615, "LSU18"},
    {"Sollwert", 1, 3465, 3705, 510, 525, "8"},
    {"Stunden", 1, 4035, 3705, 600, 525, "LSU16"},
    {"DoppelPunkt", 1, 4680, 3705, 120, 525, "LSU18"},
    {"Minuten", 1, 4815, 3705, 600, 525, "LSU16"},
    {"Ziel", 1, 3465, 8595, 1950, 525, "LSU16"},
    {"Sollwert", 6, 5700, 4335, 510, 525, "8"},
    {"Stunden", 6, 6270, 4335, 600, 525, "LSU16"},
    {"DoppelPunkt", 6, 6915, 4335, 120, 525, "LSU18"},
    {"Minuten", 6, 7050, 4335, 600, 525, "LSU16"},
    {"Ziel", 6, 5700, 9225, 1950, 525, "LSU16"},
    {"Stunden", 28, 17445, 5595, 600, 525, "LSU16"},
    {"Ziel", 28, 16875, 10485, 1950, 525, "LSU16"},
    {"Shape", 1, 240, 6375, 2220, 615, ""},
    {"Shape", 2, 240, 11190, 2220, 615, ""},
};

TEST_F(LayoutTest, PlacesEveryKindOfControlAtTheThreeScreens) {
    for (auto [resolution, table] : {std::pair{int16_t{800}, &at800}, std::pair{int16_t{1024}, &at1024},
                                     std::pair{int16_t{1280}, &at1280}}) {
        Corvel& c = createAt(resolution);
        for (const Placed& p : *table) expectPlaced(c, p, std::to_string(resolution));
    }
    EXPECT_TRUE(reports().empty());
    EXPECT_TRUE(messages().empty());
}

// Every cell keeps the offset of its day and shift headings from cell 1, with
// the size of cell 1, and the size mode of its screen.
TEST_F(LayoutTest, EveryCellFollowsItsHeadings) {
    for (int16_t resolution : {800, 1024, 1280}) {
        Corvel& c = createAt(resolution);
        const double sizeMode = resolution == 1280 ? 2 : 1;
        for (int n = 1; n <= 28; ++n) {
            int day = (n + 3) / 4, shift = n - (day - 1) * 4;
            double dx = c.SoSa(day).left() - c.SoSa(1).left();
            std::string label = std::to_string(resolution) + " cell " + std::to_string(n);
            for (ControlArray* x : {&c.Sollwert, &c.Stunden, &c.DoppelPunkt, &c.Minuten}) {
                EXPECT_EQ((*x)(n).left(), (*x)(1).left() + dx) << label;
                EXPECT_EQ((*x)(n).top(), (*x)(1).top() + c.Schicht(shift).top() - c.Schicht(1).top())
                    << label;
                EXPECT_EQ((*x)(n).width(), (*x)(1).width()) << label;
                EXPECT_EQ((*x)(n).height(), (*x)(1).height()) << label;
                EXPECT_EQ((*x)(n).get(Prop::FontClass), (*x)(1).get(Prop::FontClass)) << label;
            }
            EXPECT_EQ(c.Ziel(n).left(), c.Ziel(1).left() + dx) << label;
            EXPECT_EQ(c.Ziel(n).top(),
                      c.Ziel(1).top() + c.Schicht(shift + 4).top() - c.Schicht(5).top())
                << label;
            for (ControlArray* x : {&c.Stunden, &c.Minuten, &c.Ziel})
                EXPECT_EQ((*x)(n).get(Prop::SizeMode).toDouble(), sizeMode) << label;
        }
        for (int i = 2; i <= 14; ++i) {
            if (i != 8) {
                EXPECT_EQ(c.SoSa(i).left(), c.SoSa(i - 1).left() + c.SoSa(i - 1).width() + 15) << i;
            }
        }
    }
}

TEST_F(LayoutTest, AtTwelveTwipsPerPixelOnlyTheGapsChange) {
    Corvel& c = createAt(1280, 12);
    const std::vector<Placed> expected = {
        {"Überschrift", 0, 0, 1560, 19200, 680, "LSU26"},
        {"SoSa", 1, 3330, 3090, 2220, 465, "LSU18"},
        {"SoSa", 2, 5562, 3090, 2220, 465, "LSU18"},
        {"SoSa", 7, 16722, 3090, 2220, 465, "LSU18"},
        {"Schicht", 2, 240, 4287, 2985, 615, "LSU18"},
        {"Stunden", 6, 6267, 4332, 600, 525, "LSU16"},
        {"Ziel", 28, 16857, 10476, 1950, 525, "LSU16"},
    };
    for (const Placed& p : expected) expectPlaced(c, p, "12 twips");
}

TEST_F(LayoutTest, RightToLeftMirrorsLabelAlignmentOnly) {
    station.variables->values[hostvar::rightToLeft] = Variant(true);
    Corvel& c = make();
    c.Überschrift.init(Prop::Alignment, Variant(int16_t{1}));
    c.FehlerText.init(Prop::Alignment, Variant(int16_t{3}));
    c.UserControl_Initialize();

    EXPECT_TRUE(module->rightToLeft);
    EXPECT_EQ(c.Überschrift.get(Prop::Alignment).toInt16(), 4);  // 1 -> 4
    EXPECT_EQ(c.FehlerText.get(Prop::Alignment).toInt16(), 3);   // 3 stays
    EXPECT_EQ(c.Schicht(2).get(Prop::Alignment).toInt16(), 3);   // 0 -> 3
    EXPECT_EQ(c.SoSa(2).get(Prop::Alignment).toInt16(), 5);      // 2 -> 5
    EXPECT_FALSE(c.SchichtAuffuellen.has(Prop::Alignment));      // buttons are never mirrored
    EXPECT_FALSE(c.Sollwert(3).has(Prop::Alignment));
}

TEST_F(LayoutTest, LeftToRightKeepsTheDesignAlignment) {
    Corvel& c = create();
    EXPECT_EQ(c.SoSa(2).get(Prop::Alignment).toInt16(), 2);
    EXPECT_EQ(c.Schicht(2).get(Prop::Alignment).toInt16(), 0);
}

TEST_F(LayoutTest, FillButtonsGetThePictureOfTheScreen) {
    Corvel& c = createAt(1024);
    EXPECT_EQ(c.SchichtAuffuellen.get(Prop::Picture).toString(), "/project/Corvel/Corvel_Shift_1024.gif");
    EXPECT_EQ(c.ZielAuffuellen.get(Prop::Picture).toString(), "/project/Corvel/Corvel_Shift_1024.gif");

    station.files.unloadablePictures.insert("/project/Corvel/Corvel_Shift_1280.gif");
    Corvel& missing = createAt(1280);
    EXPECT_EQ(missing.SchichtAuffuellen.get(Prop::Picture).toString(), "");
    EXPECT_EQ(messages().at(0), "Picture '/project/Corvel/Corvel_Shift_1280.gif' can not be loaded !");
    EXPECT_TRUE(reports().empty());
}

TEST_F(LayoutTest, AFailingPropertyIsSkippedAndTheRestIsLaidOut) {
    Corvel& c = make();
    c.Sollwert(1).failOn(Prop::FontSize, Widget::Access::Write, PlatformError(438, "No font"));
    c.SoSa(3).failOn(Prop::Left, Widget::Access::Read, PlatformError(5, "Left unreadable"));
    c.UserControl_Initialize();

    // The button's size is still placed; the day after the unreadable heading is skipped.
    EXPECT_EQ(c.Sollwert(1).width(), 510);
    EXPECT_EQ(c.SoSa(5).left(), 3330 + 4 * 2235);
    EXPECT_EQ(c.Stunden(28).left(), 17445);
    size_t positioning = 0, creation = 0;
    for (const auto& r : reports()) {
        positioning += r.text.ends_with("###PosObjekt");
        creation += r.text.ends_with("###UserControl_Initialize");
    }
    EXPECT_EQ(positioning, 1u);  // the font size
    EXPECT_GE(creation, 1u);     // every step that reads SoSa(3).Left
    EXPECT_TRUE(messages().empty());
}

TEST_F(LayoutTest, HoleAufloesungFixesResolutionAndFactors) {
    struct Case {
        Variant value;
        int16_t resolution;
        const char* suffix;
        float scaleX, scaleY;
    } cases[] = {
        {Variant(int16_t{800}), 800, "800", 0.625f, 0.5859375f},
        {Variant(int16_t{1024}), 1024, "1024", 0.8f, 0.75f},
        {Variant(int16_t{1280}), 1280, "1280", 1, 1},
        {Variant(int16_t{1600}), 1280, "1280", 1, 1},  // above the design width
        {Variant(int16_t{799}), 1280, "1280", 1, 1},
        {Variant(), 1280, "1280", 1, 1},  // missing or empty: 0
        {Variant(int16_t{1152}), 1152, "1152", 0.9f, 0.84375f},  // 4:3 height
        {Variant(int16_t{900}), 900, "900", 0.703125f, 0.6591796875f},
        {Variant("1024"), 1024, "1024", 0.8f, 0.75f},
    };
    for (const auto& c : cases) {
        station.variables->values[hostvar::resolution] = c.value;
        MGlobal m(station.env());
        m.HoleAufloesung(1280);
        std::string label = c.value.describe();
        EXPECT_EQ(m.resolution, c.resolution) << label;
        EXPECT_EQ(m.resolutionSuffix, c.suffix) << label;
        EXPECT_FLOAT_EQ(m.scaleX, c.scaleX) << label;
        EXPECT_FLOAT_EQ(m.scaleY, c.scaleY) << label;
        EXPECT_EQ(m.twipsPerPixelX, 15) << label;
    }
    EXPECT_TRUE(reports().empty());
}

TEST_F(LayoutTest, HoleAufloesungReportsAnUnreadableResolution) {
    station.variables->failing = {hostvar::resolution};
    station.variables->values[hostvar::rightToLeft] = Variant(true);
    MGlobal m(station.env());
    m.HoleAufloesung(1280);
    EXPECT_EQ(m.resolution, 1280);
    EXPECT_TRUE(m.rightToLeft);
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0].text, "###U:### ###B:false### ###F:0###HoleAufloesung");
}

class PosObjektTest : public LayoutTest {
protected:
    MGlobal& at800() {
        station.variables->values[hostvar::resolution] = Variant(int16_t{800});
        module = std::make_unique<MGlobal>(station.env());
        module->HoleAufloesung(1280);
        return *module;
    }
    void pos(Widget* obj, float h, float l, float t, float w, bool font) {
        module->PosObjekt(obj, h, l, t, w, font, 8, 1280, 15, 15, false);
        EXPECT_EQ(obj, nullptr);  // handed back as none
    }
    Screen screen;
};

TEST_F(PosObjektTest, ScalesToWholePixelsAndKeepsTheSmallestFont) {
    at800();
    Widget& label = screen.add(kind::Label, "L", 0);
    label.init(Prop::Height, Variant(315.0));
    label.init(Prop::Left, Variant(100.0));
    label.init(Prop::FontSize, Variant(10.0));
    pos(&label, 0, 0, 0, 0, true);
    EXPECT_EQ(label.height(), 180);  // int(315 * 0.5859375 / 15) * 15
    EXPECT_EQ(label.left(), 60);     // int(100 * 0.625 / 15) * 15
    EXPECT_EQ(label.get(Prop::FontClass).toString(), "LSU8");  // 5, raised to the minimum
    EXPECT_EQ(label.get(Prop::FontSize).toDouble(), 10);       // a label keeps its font size
}

TEST_F(PosObjektTest, GivenValuesAreTakenUnscaled) {
    at800();
    Widget& key = screen.add(kind::Key, "K", 0);
    key.init(Prop::Top, Variant(300.0));
    key.init(Prop::FontSize, Variant(24.0));
    pos(&key, 1234.5f, 77, 0, 4321, true);
    EXPECT_EQ(key.height(), 1234.5);
    EXPECT_EQ(key.left(), 77);
    EXPECT_EQ(key.top(), 165);  // int(300 * 0.5859375 / 15) * 15
    EXPECT_EQ(key.width(), 4321);
    EXPECT_EQ(key.get(Prop::FontSize).toDouble(), 14);  // int(0.5859375 * 24)
    EXPECT_FALSE(key.has(Prop::FontClass));
}

TEST_F(PosObjektTest, NoObjectIsReportedAndNothingEscapes) {
    at800();
    EXPECT_NO_THROW(pos(nullptr, 0, 0, 0, 0, true));
    ASSERT_FALSE(reports().empty());
    for (const auto& r : reports()) {
        EXPECT_EQ(r.number, err::ObjectMissing);
        EXPECT_TRUE(r.text.ends_with("###PosObjekt"));
    }
}

TEST_F(PosObjektTest, AtTheDesignWidthNothingIsScaledInPlace) {
    station.twipsPerPixel = 12;
    module = std::make_unique<MGlobal>(station.env());
    module->HoleAufloesung(1280);
    Widget& label = screen.add(kind::Label, "L", 0);
    for (Prop p : {Prop::Height, Prop::Left, Prop::Top, Prop::Width}) label.init(p, Variant(317.0));
    label.init(Prop::FontSize, Variant(15.75));
    screen.resetWriteCount();
    pos(&label, 0, 0, 0, 0, true);
    EXPECT_EQ(label.height(), 317);
    EXPECT_EQ(label.width(), 317);
    EXPECT_EQ(label.get(Prop::FontClass).toString(), "LSU16");
    EXPECT_EQ(screen.writeCount(), 1u);  // only the font class
}

}  // namespace
}  // namespace corvel::testing
