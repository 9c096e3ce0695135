#include "host/station/variables.h"

namespace corvel::host {

Variant StoreVariables::ReadVariable(const std::string& name) {
    auto it = store_->find(name);
    return it == store_->end() ? Variant() : it->second;
}

void StoreVariables::WriteVariable(const std::string& name, const Variant& value) {
    (*store_)[name] = value;
}

}  // namespace corvel::host
