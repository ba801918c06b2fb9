#include "host/data/Field.h"

namespace host {

int Fields::FindField(const std::string& name) const {
    for (size_t i = 0; i < m_fields.size(); ++i) {
        if (m_fields[i].Name == name) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace host
