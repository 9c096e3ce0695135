// The station's process variables: one store per process, read and written by
// every process-variable object the module creates.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/services.h"

namespace corvel::host {

using VariableStore = std::map<std::string, Variant>;

// A variable that is not in the store reads as empty.
class StoreVariables : public ProcessVariables {
public:
    explicit StoreVariables(std::shared_ptr<VariableStore> store) : store_(std::move(store)) {}
    Variant ReadVariable(const std::string& name) override;
    void WriteVariable(const std::string& name, const Variant& value) override;

private:
    std::shared_ptr<VariableStore> store_;
};

}  // namespace corvel::host
