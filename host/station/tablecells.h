// The embedded controller table as the API's controller cells.
#pragma once

#include <memory>

#include "dataserver/table.h"
#include "host/project/project.h"
#include "host/station/station.h"

namespace corvel::host {

class TableCells : public ControllerCells {
public:
    explicit TableCells(dataserver::ControllerTable& table) : table_(table) {}
    std::vector<Variant> read(const std::string& item) override { return table_.values(item); }
    void write(const std::string& item, const std::vector<Variant>& values) override {
        table_.setCells(item, values);
    }

private:
    dataserver::ControllerTable& table_;
};

// The project's controller table (controllerFile), its folder created when missing;
// notifications go to post.
inline std::shared_ptr<dataserver::ControllerTable> openControllerTable(const Project& project,
                                                                        dataserver::ControllerTable::Post post) {
    auto file = project.root / project.settings.controllerFile;
    std::filesystem::create_directories(file.parent_path());
    dataserver::TableLimits limits;
    limits.topics = static_cast<size_t>(project.settings.controllerTopics);
    limits.cells = static_cast<size_t>(project.settings.controllerCells);
    return std::make_shared<dataserver::ControllerTable>(file.string(), std::move(post), limits);
}

}  // namespace corvel::host
