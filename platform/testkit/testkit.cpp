#include "platform/testkit/testkit.h"

#include <cstdio>
#include <tuple>

#include "platform/design_facts.h"

namespace corvel::testkit {

void RecordingErrorLog::ErrMessage(double& number, std::string& description, std::string& source,
                                   const std::string& text, bool first) {
    // A scripted failure throws before the push, so a failed report leaves no entry.
    if (record_->failReport) throw PlatformError(err::InvalidCall, "error log failed");
    record_->reports.push_back({number, description, source, text, first});
}

Variant MemoryProcessVariables::ReadVariable(const std::string& name) {
    if (failing.count(name)) throw PlatformError(err::InvalidCall, "cannot read " + name);
    auto it = values.find(name);
    if (it == values.end()) return Variant();  // a missing variable reads as empty
    return it->second;
}

void MemoryProcessVariables::WriteVariable(const std::string& name, const Variant& value) {
    if (failing.count(name)) throw PlatformError(err::InvalidCall, "cannot write " + name);
    values[name] = value;
}

void SettableClock::set(int year, int month, int day, int hour, int minute, int second) {
    // Days from 1899-12-30 by the civil calendar.
    auto daysFromCivil = [](int y, unsigned m, unsigned d) {
        // January and February count as months of the previous year, which puts the leap day at
        // the end of the counted year. For 2026-01-01 this gives year 2025, era 5, yoe 25, doy 306
        // and doe 9437, hence 5 * 146097 + 9437 - 719468 = 20454 days, serial 46023.
        y -= m <= 2;
        const int era = (y >= 0 ? y : y - 399) / 400;
        const unsigned yoe = static_cast<unsigned>(y - era * 400);
        const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + static_cast<int>(doe) - 719468;  // days since 1970-01-01
    };
    int days = daysFromCivil(year, month, day) + 25569;  // 1970-01-01 is serial 25569
    time = Date{days + (hour * 3600.0 + minute * 60.0 + second) / 86400.0};
}

std::string MapLanguage::text(const std::string& key) {
    ++lookups;
    if (failing.count(key)) throw PlatformError(err::InvalidCall, "no text for " + key);
    // Searching with find leaves the change counters alone; operator[] would raise them and make
    // textsVersion report an edit.
    auto it = texts.find(key);
    return it == texts.end() ? key : it->second;
}

std::string MemoryPathService::ResolvePath(const std::string& fileName) {
    if (fileName.find("..") != std::string::npos)
        throw PlatformError(err::PathNotFound, "Path outside the project: " + fileName);
    // Drive names ("C:\\VelmoDCS\\VDcs.ini") stay as given: the station's drives are its own.
    if (fileName.size() >= 2 && fileName[1] == ':') return fileName;
    std::string p = fileName;
    for (auto& c : p)
        if (c == '\\') c = '/';
    // An empty name stays empty instead of becoming the root folder; loadPicture answers an empty
    // path with a default picture.
    if (p.empty()) return "";
    return root + "/" + p;
}

PicturePtr MemoryFileSystem::loadPicture(const std::string& fullPath) {
    pictureLoads.push_back(fullPath);
    if (fullPath.empty()) return std::make_shared<Picture>();
    // A name in unloadablePictures fails even if files holds it. With allPicturesLoad off, the
    // name must also be in files.
    if (unloadablePictures.count(fullPath) || (!allPicturesLoad && !files.count(fullPath)))
        throw PlatformError(err::FileNotFound, "File not found: " + fullPath);
    auto dot = fullPath.rfind('.');
    return std::make_shared<Picture>(
        Picture{fullPath, dot == std::string::npos ? "" : fullPath.substr(dot + 1)});
}

namespace {
// Reads from its own copy of the text, so later edits of the files map do not reach an open
// reader. Text "a", CR LF, CR LF, "b", LF gives the lines "a", "" and "b", with no extra empty
// line at the end.
class StringLineReader : public FileSystem::LineReader {
public:
    explicit StringLineReader(std::string s) : s_(std::move(s)) {}
    bool next(std::string& line) override {
        if (pos_ >= s_.size()) return false;
        size_t e = s_.find('\n', pos_);
        if (e == std::string::npos) e = s_.size();
        line = s_.substr(pos_, e - pos_);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pos_ = e + 1;
        return true;
    }

private:
    std::string s_;
    size_t pos_ = 0;
};
}  // namespace

std::unique_ptr<FileSystem::LineReader> MemoryFileSystem::openText(const std::string& fullPath) {
    auto it = files.find(fullPath);
    if (it == files.end()) throw PlatformError(err::FileNotFound, "File not found: " + fullPath);
    return std::make_unique<StringLineReader>(it->second);
}

std::string MemoryFileSystem::privateProfileString(const std::string& section,
                                                   const std::string& key,
                                                   const std::string& defaultText,
                                                   const std::string& fileName, int size) {
    auto it = profiles.find({fileName, section, key});
    std::string v;
    if (it != profiles.end()) {
        v = it->second;
    } else {
        v = defaultText;
        while (!v.empty() && v.back() == ' ') v.pop_back();
    }
    // The size includes a terminating null, as in the Windows call, so size 5 leaves at most 4
    // characters. A size of 0 or less sets no limit.
    if (size > 0 && static_cast<int>(v.size()) > size - 1) v.resize(static_cast<size_t>(size - 1));
    return v;
}

FakeDataServer::~FakeDataServer() {
    // Another server may have subscribed since, so only this object's own entry is cleared.
    // Without this the shared state would keep a pointer to a destroyed object.
    if (s_->subscriber == this) s_->subscriber = nullptr;
}

// Callers record the call first and change state or give an answer only after this returns. The
// failing items apply to subscribing as well as to reads and writes.
void FakeDataServer::maybeFail(const std::string& op, const std::string& item) {
    if (s_->failingOps.count(op) || (!item.empty() && s_->failingItems.count(item)))
        throw PlatformError(err::DataServer, op + " failed: " + item, "VDas");
}

void FakeDataServer::SubscribeItem(const std::string& item, int32_t, int32_t timeout) {
    s_->calls.push_back({"SubscribeItem", item, -1, Variant(), timeout});
    maybeFail("SubscribeItem", item);
    s_->subscriber = this;
}

void FakeDataServer::Unsubscribe() {
    s_->calls.push_back({"Unsubscribe", "", -1, Variant(), 0});
    maybeFail("Unsubscribe");
    if (s_->subscriber == this) s_->subscriber = nullptr;
}

void FakeDataServer::GetRangeValues(int16_t range, Variant& values, int32_t, int32_t, int32_t) {
    s_->calls.push_back({"GetRangeValues", "", range, Variant(), 0});
    maybeFail("GetRangeValues");
    if (s_->failingRanges.count(range))
        throw PlatformError(err::DataServer, "GetRangeValues failed", "VDas");
    auto it = s_->ranges.find(range);
    values = it == s_->ranges.end() ? Variant() : it->second;
}

void FakeDataServer::ReadItem(const std::string& item, Variant& result, int32_t timeout, int32_t) {
    s_->calls.push_back({"ReadItem", item, -1, Variant(), timeout});
    maybeFail("ReadItem", item);
    auto it = s_->reads.find(item);
    result = it == s_->reads.end() ? Variant() : it->second;
}

// Only records the values; a later ReadItem still answers from the scripted reads.
void FakeDataServer::WriteItem(const std::string& item, const Variant& values, int32_t timeout) {
    s_->calls.push_back({"WriteItem", item, -1, values, timeout});
    maybeFail("WriteItem", item);
}

Station::Station() {
    files.files[paths->root + "/Corvel/Corvel.ini"] = "";
}

// The factories share ownership of their records, but files, clock, message box, language and data
// servers are passed as addresses of members, so the Station must stay alive and in place while
// the Environment is used. The database and twips values are taken now; later changes need a new
// call.
Environment Station::env() {
    Environment e;
    auto log = errorLog;
    e.createErrorLog = [log]() -> std::unique_ptr<ErrorLog> {
        ++log->created;
        if (log->failCreate) throw PlatformError(err::InvalidCall, "cannot create error log");
        return std::make_unique<RecordingErrorLog>(log);
    };
    auto vars = variables;
    // The caller owns and may delete what the factory returns, so it gets a thin forwarder while
    // the store behind it lives on.
    struct SharedVars : ProcessVariables {
        std::shared_ptr<MemoryProcessVariables> v;
        Variant ReadVariable(const std::string& n) override { return v->ReadVariable(n); }
        void WriteVariable(const std::string& n, const Variant& x) override {
            v->WriteVariable(n, x);
        }
    };
    e.createProcessVariables = [vars]() -> std::unique_ptr<ProcessVariables> {
        auto s = std::make_unique<SharedVars>();
        s->v = vars;
        return s;
    };
    auto p = paths;
    struct SharedPaths : PathService {
        std::shared_ptr<MemoryPathService> p;
        std::string ResolvePath(const std::string& f) override { return p->ResolvePath(f); }
        bool permission() override { return p->permission(); }
    };
    e.createPathService = [p]() -> std::unique_ptr<PathService> {
        auto s = std::make_unique<SharedPaths>();
        s->p = p;
        return s;
    };
    e.files = &files;
    e.clock = &clock;
    e.messageBox = &messages;
    e.language = &language;
    e.dataServers = &dataServers;
    e.database = database;
    e.twipsPerPixelX = twipsPerPixel;
    e.twipsPerPixelY = twipsPerPixel;
    return e;
}

Variant planRange(const std::vector<Variant>& cellValues) {
    std::vector<Variant> items(grid::cells);
    // Missing cells stay Empty and surplus values are dropped. Cell 5 lands in column 1, row 1,
    // because 5 = 1 + 1 * 4.
    for (size_t c = 0; c < cellValues.size() && c < grid::cells; ++c) items[c] = cellValues[c];
    return Variant::array2(grid::shiftsPerDay, grid::days, std::move(items));
}

Variant timeRange(const std::vector<std::string>& hhmm) {
    std::vector<Variant> v;
    for (const auto& t : hhmm) {
        // Parts that cannot be read stay 0, so "6" becomes 06:00 and an empty text midnight.
        int h = 0, m = 0;
        std::sscanf(t.c_str(), "%d:%d", &h, &m);
        v.emplace_back(timeSerial(h, m, 0));
    }
    return planRange(v);
}

}  // namespace corvel::testkit
