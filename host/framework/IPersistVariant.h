#pragma once
// An object that keeps state in the project file as a stream of typed values
// under its persistence identifier.

#include "host/framework/HostObject.h"
#include "host/framework/UID.h"
#include "host/framework/VariantStream.h"

namespace host {

class IPersistVariant : public virtual HostObject {
public:
    [[nodiscard]] virtual UID ID() const = 0;
    virtual void Load(IVariantStream& stream) = 0;
    virtual void Save(IVariantStream& stream) = 0;
};

}  // namespace host
