#include "host/plant/several_stations.h"

#include <spdlog/spdlog.h>

#include "host/plant/plant.h"
#include "host/project/project.h"
#include "host/station/station.h"
#include "host/threads/uiloop.h"

namespace corvel::host {

std::shared_ptr<pgstore::Connection> openSharedStore(const Project& project) {
    const StationSettings& s = project.settings;
    if (!pgstore::isPostgres(s.store)) return nullptr;
    spdlog::info("the plant's shared store: {}", pgstore::redactedUri(s.store));
    return std::make_shared<pgstore::Connection>(storeSettings(s, project.root));
}

std::unique_ptr<mqtt::PlantReader> joinPlant(Station& station, pgstore::Connection* store, UiLoop& loop,
                                             const std::string& page) {
    const Project& project = station.project();
    const StationSettings& s = project.settings;
    if (store) station.shareAuthority(*store);
    if (!s.mqtt) return nullptr;
    mqtt::MqttSettings broker = *s.mqtt;
    for (std::string* file : {&broker.passwordFile, &broker.caFile, &broker.certificateFile, &broker.keyFile})
        if (!file->empty()) *file = inProject(project.root, *file).string();
    mqtt::PublisherOptions options;
    options.statusFields = {{"page", s.pageUrl.empty() ? page : s.pageUrl}};
    const std::string name = stationName(s);
    station.plant().publishTo(std::make_unique<mqtt::Publisher>(broker, name, options));
    spdlog::info("the plant {} on the broker {}, as station {}", broker.plant, broker.url, name);
    if (!s.plantOverview) return nullptr;
    Plant& plant = station.plant();
    return std::make_unique<mqtt::PlantReader>(broker, name, [&loop, &plant](mqtt::PlantMessage m) {
        loop.post([&plant, m = std::move(m)] { plant.otherStation(m); });
    });
}

std::string pageOf(bool tls, const std::string& address, int port) {
    const std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
    return std::string(tls ? "https" : "http") + "://" + host + ":" + std::to_string(port) + "/";
}

}  // namespace corvel::host
