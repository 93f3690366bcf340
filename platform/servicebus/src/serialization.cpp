/*
 * Keeps serializers indexed both by C++ type and by type name, together with their insertion
 * order. Insertion rejects a null serializer and any serializer whose type or name is already
 * present, so both maps and the order vector always hold the same set. Lookups return null when
 * nothing matches, and every access takes the registry mutex.
 */
#include "foundation/msg_svc/transport/layers/serialization.h"

namespace foundation {
namespace msg_svc {
namespace transport {
namespace layers {
namespace serialization {

SerializerBase::SerializerBase(std::string typeName, const std::type_info& type, Version version)
    : typeName_(std::move(typeName)), type_(type), version_(version)
{}

SerializerBase::~SerializerBase() = default;

bool Registry::insert(const SerializerPtr& serializer)
{
    if (!serializer)
        return false;
    qx::MutexLock lock(mutex_);
    // Both keys are checked before either emplace, so a clash on just one key leaves all three
    // containers unchanged.
    if (byType_.count(serializer->type()) || byName_.count(serializer->typeName()))
        return false;
    byType_.emplace(serializer->type(), serializer);
    byName_.emplace(serializer->typeName(), serializer);
    order_.push_back(serializer);
    return true;
}

Registry::SerializerPtr Registry::findByType(const std::type_info& type) const
{
    // The std::type_index made from the type_info is the key of byType_.
    return findByType(std::type_index(type));
}

Registry::SerializerPtr Registry::findByType(std::type_index type) const
{
    qx::MutexLock lock(mutex_);
    auto it = byType_.find(type);
    return it == byType_.end() ? nullptr : it->second;
}

Registry::SerializerPtr Registry::findByName(const std::string& typeName) const
{
    qx::MutexLock lock(mutex_);
    auto it = byName_.find(typeName);
    return it == byName_.end() ? nullptr : it->second;
}

std::size_t Registry::size() const
{
    qx::MutexLock lock(mutex_);
    return order_.size();
}

std::vector<Registry::SerializerPtr> Registry::serializers() const
{
    qx::MutexLock lock(mutex_);
    // Returns a copy in insertion order, which the caller can walk without holding the lock.
    return order_;
}

}  // namespace serialization
}  // namespace layers
}  // namespace transport
}  // namespace msg_svc
}  // namespace foundation
