#pragma once

// Serializer layer: a serializer turns one kind of object into frames of an
// outgoing transport message and back. The session layer picks a serializer
// by the object's dynamic type when sending and by the tag of the top frame
// when receiving.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "foundation/msg_svc/export.h"
#include "foundation/veltrane/carrier/frames.h"
#include "foundation/core/thread_annotations.h"

namespace foundation {
namespace msg_svc {
namespace transport {
namespace layers {
namespace serialization {

using Version = std::pair<unsigned int, unsigned int>;

// Per-call context; carries nothing the serializers need to read.
class QX_MS_API SerializationContext {
public:
    SerializationContext() = default;
    explicit SerializationContext(std::string sessionPartner) : sessionPartner_(std::move(sessionPartner)) {}
    const std::string& sessionPartner() const noexcept { return sessionPartner_; }

private:
    std::string sessionPartner_;
};

class QX_MS_API SerializerBase {
public:
    SerializerBase(std::string typeName, const std::type_info& type, Version version);
    virtual ~SerializerBase();
    SerializerBase(const SerializerBase&) = delete;
    SerializerBase& operator=(const SerializerBase&) = delete;

    const std::string& typeName() const noexcept { return typeName_; }
    std::type_index type() const noexcept { return type_; }
    const Version& version() const noexcept { return version_; }

private:
    std::string typeName_;
    std::type_index type_;
    Version version_;
};

class Registry;

// A serializer of one object kind (exchange::Message, exchange::Reply or
// eventmgr::BaseEvent).
template <class Kind>
class QX_MS_API SerializerAPI : public SerializerBase {
public:
    using Object = Kind;
    using ObjectPtr = boost::shared_ptr<const Kind>;

    using SerializerBase::SerializerBase;

    // Writes the object's frames from `frameIndex` on; returns the index after
    // the last frame written. The object's top frame is the last one.
    virtual unsigned long serialize(const ObjectPtr& object, unsigned int messageId, unsigned long frameIndex,
                                    const std::shared_ptr<veltrane::carrier::MessageStream>& stream,
                                    const std::shared_ptr<const Registry>& registry,
                                    const SerializationContext& context) const = 0;
    // Rebuilds the object from its top frame at `frameIndex`, taking the
    // frames it reads out of the message.
    virtual ObjectPtr deserialize(unsigned long frameIndex,
                                  const std::unique_ptr<veltrane::carrier::message::Message>& message,
                                  const std::shared_ptr<const Registry>& registry,
                                  const SerializationContext& context) const = 0;
};

// Serializers by registered type and by type name. Safe for concurrent use.
class QX_MS_API Registry {
public:
    using SerializerPtr = std::shared_ptr<const SerializerBase>;

    // False (and nothing changed) when the type or the name is taken already.
    bool insert(const SerializerPtr& serializer);
    SerializerPtr findByType(const std::type_info& type) const;
    SerializerPtr findByType(std::type_index type) const;
    SerializerPtr findByName(const std::string& typeName) const;
    std::size_t size() const;
    // In order of insertion.
    std::vector<SerializerPtr> serializers() const;

    // The serializer of the wanted kind, or none (a serializer of another kind
    // counts as none).
    template <class Kind>
    std::shared_ptr<const SerializerAPI<Kind>> findByType(const std::type_info& type) const
    {
        return std::dynamic_pointer_cast<const SerializerAPI<Kind>>(findByType(type));
    }
    template <class Kind>
    std::shared_ptr<const SerializerAPI<Kind>> findByName(const std::string& typeName) const
    {
        return std::dynamic_pointer_cast<const SerializerAPI<Kind>>(findByName(typeName));
    }

private:
    mutable qx::Mutex mutex_;
    std::vector<SerializerPtr> order_ QX_GUARDED_BY(mutex_);
    std::map<std::type_index, SerializerPtr> byType_ QX_GUARDED_BY(mutex_);
    std::map<std::string, SerializerPtr> byName_ QX_GUARDED_BY(mutex_);
};

}  // namespace serialization

using serialization::Registry;
using serialization::SerializationContext;
using serialization::SerializerAPI;
using serialization::SerializerBase;

}  // namespace layers
}  // namespace transport
}  // namespace msg_svc
}  // namespace foundation
