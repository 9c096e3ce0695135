// A created component with a valid plan on the screen, presets loaded and the
// footer shown, ready for an operator's presses.
#pragma once

#include <string>
#include <vector>

#include "platform/database.h"
#include "support/fixture.h"

namespace corvel::testing {

// One cell of a plan as the controller holds it.
struct PlanCell {
    int hour;
    int minute;
    bool on;
    double target;
};

// A preset database without rows that takes every write-back: the presets of
// these tests live in the records alone, and saving them succeeds.
class EmptyPresetDatabase : public DatabaseEngine {
    struct NoRows : PresetRows {
        bool atEnd() override { return true; }
        void moveNext() override {}
        Variant field(const std::string&) override { return Variant(); }
        Variant bookmark() override { return Variant(); }
        void moveToBookmark(const Variant&) override {}
        void edit() override {}
        void setField(const std::string&, const Variant&) override {}
        void update() override {}
    };
    struct Session : DatabaseSession {
        std::unique_ptr<PresetRows> openPresets() override { return std::make_unique<NoRows>(); }
        void beginTransaction() override {}
        void commit() override {}
        void rollback() override {}
        void close() override {}
    };

public:
    std::unique_ptr<DatabaseSession> open(const std::string&) override {
        return std::make_unique<Session>();
    }
};

// The members are public: tables of cases drive the operator's steps through them.
class EditingTest : public ComponentTest {
public:
    Corvel* c = nullptr;
    EmptyPresetDatabase presetDatabase;

    // Every day 06:00, 12:00, 22:00, 06:00 with shift 4 off: a plan without findings.
    static std::vector<PlanCell> steadyDay() {
        return {{6, 0, true, 1200}, {12, 0, true, 1100}, {22, 0, true, 800}, {6, 0, false, 0}};
    }

    void SetUp() override {
        ComponentTest::SetUp();
        station.language.texts["Standard.15000"] = "Operation not permitted here";
        station.database = &presetDatabase;
        create();
        c = corvel.get();
        station.files.files[module->pathService().ResolvePath("Corvel\\Corvel.mdb")] = "";
        module->scaleX = 1.0f;
        module->scaleY = 1.0f;
        module->resolutionSuffix = "1280";
        c->operationPermitted = true;
        c->accessLevel = 3;
        c->currentMachine = 1;
        c->dcsTopic = "M01";
        c->controllerInputEnabled = true;
        c->timeInputAllowed = true;
        setPreset(1, "stunden", 0, 23, 0, 23, 2);
        setPreset(2, "minuten", 0, 59, 0, 59, 2);
        setPreset(3, "freigabe", 0, 1, 0, 1, 2);
        setPreset(4, "ziel", 0, 99999, 0, 9999, 3);
        showFooter();
        showPlan(steadyDay());
        // What creation said and read is not the concern of these tests.
        messages().clear();
        reports().clear();
        station.dataServer->calls.clear();
    }

    void setPreset(int k, const char* name, double absMin, double absMax, double min, double max,
                   int16_t pass) {
        PresetRecord& r = c->parameterPresets(k);
        r.var_name = name;
        r.abs_min = absMin;
        r.abs_max = absMax;
        r.Min = min;
        r.Max = max;
        r.Pass = pass;
    }

    // The footer as showing the component leaves it: keys 1 to 10 configured and enabled.
    void showFooter() {
        for (int k = 1; k <= 11; ++k) {
            if (k <= 10)
                c->footerKeyTable(k - 1) = {"Standard\\key" + std::to_string(k) + ".gif", true};
            c->Fußzeile.set(Prop::KeyEnabled, Variant(true), k);
        }
    }

    // The same four shifts on every day, as members received from the controller
    // and as the grid shows them.
    void showPlan(const std::vector<PlanCell>& day) {
        for (int cell = 1; cell <= 28; ++cell) {
            const PlanCell& p = day[(cell - 1) % 4];
            c->shiftTimes(cell - 1) = timeSerial(p.hour, p.minute, 0);
            c->shiftEnableValues(cell - 1) = p.on ? 1 : 0;
            c->shiftTargets(cell - 1) = p.target;
            c->shiftEnabled(cell - 1) = p.on;
            c->Stunden(cell).setText(twoDigits(p.hour));
            c->Minuten(cell).setText(twoDigits(p.minute));
            c->Ziel(cell).setText(formatGeneral(p.target));
            c->Sollwert(cell).set(Prop::Picture, Variant(switchPicture(p.on)));
        }
        c->timesValid = c->enablesValid = c->targetsValid = true;
    }

    static std::string switchPicture(bool on) {
        return std::string("/project/standard/") + (on ? "OK" : "ESC") + "_small_1280.gif";
    }

    // ---- the operator ----------------------------------------------------------
    void pressHour(int cell) { c->Stunden_MouseDown(int16_t(cell), 1, 0, 0, 0); }
    void pressMinute(int cell) { c->Minuten_MouseDown(int16_t(cell), 1, 0, 0, 0); }
    void pressSwitch(int cell) { c->Sollwert_MouseDown(int16_t(cell), 1, 0, 0, 0); }
    void pressTarget(int cell) { c->Ziel_MouseDown(int16_t(cell), 2, 0, 0, 0); }
    // The mask puts a value into Pseudo and reports the change.
    void enter(double value) {
        c->Pseudo.set(Prop::Value, Variant(value));
        c->Eingabemaske_EingabeAenderung();
    }
    void closeMask() { c->Eingabemaske_Eingabefertig(); }
    void key(int k) { c->Fußzeile_TasteClick(int16_t(k)); }
    // One complete input in the mask for an element of the grid.
    void edit(void (EditingTest::*press)(int), int cell, double value) {
        (this->*press)(cell);
        enter(value);
        closeMask();
    }

    // ---- what the operator and the controller see ----------------------------------
    bool keyEnabled(int k) { return c->Fußzeile.get(Prop::KeyEnabled, k).toBool(); }
    std::string keyPicture(int k) { return c->Fußzeile.get(Prop::KeyPicture, k).toString(); }
    bool maskOpen() { return c->Eingabemaske.get(Prop::Active).toBool(); }
    bool parameterInputOpen() { return c->IniEingabe.get(Prop::Active).toBool(); }

    // The values of the last write of an item, in cell order (29 with the write code).
    std::vector<Variant> written(const std::string& item) {
        const auto& calls = station.dataServer->calls;
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->op == "WriteItem" && it->item == item) return it->values.array().items;
        return {};
    }
    int writeCalls() {
        int n = 0;
        for (const auto& call : station.dataServer->calls) n += call.op == "WriteItem";
        return n;
    }
    // Start time of a cell as written, as "hh:mm"; "" when nothing was written.
    std::string writtenTime(int cell) {
        auto v = written("M01_pp!b19-e25,b1");
        if (v.empty()) return "";
        Date d = v.at(cell - 1).toDate();
        return twoDigits(hourOf(d)) + ":" + twoDigits(minuteOf(d));
    }
    double writtenTarget(int cell) {
        auto v = written("M01_pp!g3-j9,b1");
        return v.empty() ? -1 : v.at(cell - 1).toDouble();
    }
    // Keys 10 and 11 serve as accept and discard keys.
    void expectConfirmKeysArmed() {
        EXPECT_TRUE(c->changesPending);
        EXPECT_TRUE(c->confirmKeysActive);
        EXPECT_EQ(keyPicture(10), "Standard\\OK.wmf");
        EXPECT_EQ(keyPicture(11), "Standard\\ESC.wmf");
        EXPECT_EQ(c->Fußzeile.get(Prop::KeyTextNumber, 10), Variant(int16_t{10000}));
        EXPECT_EQ(c->Fußzeile.get(Prop::KeyTextNumber, 11), Variant(int16_t{10000}));
        EXPECT_TRUE(keyEnabled(10));
        EXPECT_TRUE(keyEnabled(11));
    }
    // Key 10 wrote the plan exactly as the grid shows it.
    void expectWrittenAsShown(const std::string& context) {
        for (int cell = 1; cell <= 28; ++cell) {
            EXPECT_EQ(writtenTime(cell), c->Stunden(cell).text() + ":" + c->Minuten(cell).text())
                << context << ", cell " << cell;
            EXPECT_EQ(writtenTarget(cell), numericValueOf(c->Ziel(cell).text()))
                << context << ", cell " << cell;
            EXPECT_EQ(writtenSwitch(cell), c->shiftEnabled(cell - 1) ? 1.0 : 0.0)
                << context << ", cell " << cell;
        }
    }
    double writtenSwitch(int cell) {
        auto v = written("M01_pp!b28-e34,b1");
        return v.empty() ? -1 : v.at(cell - 1).toDouble();
    }
};

}  // namespace corvel::testing
