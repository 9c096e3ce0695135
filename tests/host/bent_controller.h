// The embedded controller behind a wire that a test bends: each write of a
// component passes `onWrite` first, which may change its values or throw as a
// refusing controller does; each read of the current values passes
// `onReadCurrent` (so does each item of a read of several), which may throw; a
// conditional write passes `onWrite` with its values as a write does. Everything else goes straight through.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dataserver/embedded.h"
#include "dataserver/links.h"

namespace corvel::host::testing {

class BentController : public DataServerFactory, public dataserver::ControllerLinks {
public:
    using Write = std::function<void(const std::string& item, std::vector<Variant>& values)>;
    explicit BentController(dataserver::EmbeddedDataServerFactory& inner) : inner_(inner) {}

    Write onWrite;                                          // none: written as given
    std::function<void(const std::string& item)> onReadCurrent;  // none: read as it is

    std::unique_ptr<DataServer> create() override { return std::make_unique<Server>(inner_.create(), onWrite); }
    std::vector<dataserver::LinkState> linkStates() const override { return inner_.linkStates(); }
    dataserver::LinkState linkStateOf(const std::string& topic) const override { return inner_.linkStateOf(topic); }
    void setLinkListener(dataserver::LinkListener l) override { inner_.setLinkListener(std::move(l)); }
    void setFailureListener(dataserver::FailureListener l) override { inner_.setFailureListener(std::move(l)); }
    std::vector<Variant> readCurrent(const std::string& item, int32_t timeout) override {
        if (onReadCurrent) onReadCurrent(item);
        return inner_.readCurrent(item, timeout);
    }
    std::vector<std::vector<Variant>> readItems(const std::vector<std::string>& items, int32_t timeout) override {
        if (onReadCurrent)
            for (const std::string& item : items) onReadCurrent(item);
        return inner_.readItems(items, timeout);
    }
    dataserver::ConditionalWrite writeIfUnchanged(const std::string& compared, const std::vector<Variant>& expected,
                                                  const std::string& item, const std::vector<Variant>& values,
                                                  int32_t timeout) override {
        std::vector<Variant> list = values;
        if (onWrite) onWrite(item, list);
        return inner_.writeIfUnchanged(compared, expected, item, list, timeout);
    }
    // Another client's write, straight to the controller.
    void writeElsewhere(const std::string& item, std::vector<Variant> values) {
        inner_.create()->WriteItem(item, Variant::array1(std::move(values)), 0);
    }
    std::vector<dataserver::CallUnderWay> callsUnderWay() const override { return inner_.callsUnderWay(); }
    std::vector<dataserver::RequestTimes> requestTimes() const override { return inner_.requestTimes(); }
    void stopCalls() override { inner_.stopCalls(); }

private:
    class Server : public DataServer {
    public:
        // The factory's hook, which outlives its servers.
        Server(std::unique_ptr<DataServer> inner, const Write& onWrite) : inner_(std::move(inner)), onWrite_(onWrite) {
            inner_->setOnNewData([this] { raiseOnNewData(); });
        }
        void SubscribeItem(const std::string& item, int32_t flags, int32_t timeout) override {
            inner_->SubscribeItem(item, flags, timeout);
        }
        void Unsubscribe() override { inner_->Unsubscribe(); }
        void GetRangeValues(int16_t range, Variant& values, int32_t a, int32_t b, int32_t c) override {
            inner_->GetRangeValues(range, values, a, b, c);
        }
        void ReadItem(const std::string& item, Variant& result, int32_t timeout, int32_t flags) override {
            inner_->ReadItem(item, result, timeout, flags);
        }
        void WriteItem(const std::string& item, const Variant& values, int32_t timeout) override {
            if (!onWrite_) return inner_->WriteItem(item, values, timeout);
            std::vector<Variant> list = values.array().items;
            onWrite_(item, list);
            inner_->WriteItem(item, Variant::array1(std::move(list)), timeout);
        }

    private:
        std::unique_ptr<DataServer> inner_;
        const Write& onWrite_;
    };

    dataserver::EmbeddedDataServerFactory& inner_;
};

}  // namespace corvel::host::testing
