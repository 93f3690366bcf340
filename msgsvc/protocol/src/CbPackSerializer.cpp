/*
 * Encodes a client callback pack for the wire and decodes it back as a server-side pack. Only
 * ClientCbPack instances may be sent; a null or other pack goes to the diagnostic hook or throws
 * invalid_argument. Decoding requires the id field and converts the tags from UTF-8. It then
 * attaches either a default address or the forwarding address of the enclosing message.
 */
#include <boost/make_shared.hpp>

#include "foundation/core/diag.h"
#include "msg_svc/protobuf_frames.h"
#include "msg_svc/serializers.h"

namespace msg_svc {
namespace protobuf_serializer {

::msg_svc::protobuf::CbPack CbPackSerializer::toProtobuf(const boost::shared_ptr<const em::detail::UserCbPack>& pack)
{
    if (!pack || !dynamic_cast<const em::detail::ClientCbPack*>(pack.get())) {
        static const char* const text = "Only client CbPack instances may be sent to a remote server";
        // When fl_diag_terminate() is true, the diagnostic terminate is called with the source
        // location. Otherwise the same text is thrown as invalid_argument.
        if (fl_diag_terminate())
            foundation::core::diag::terminate(text, __FILE__, __LINE__, __PRETTY_FUNCTION__);
        throw std::invalid_argument(text);
    }
    ::msg_svc::protobuf::CbPack out;
    *out.mutable_id() = IDTypeSerializer::toProtobuf(pack->id());
    for (const auto& tag : pack->getTags())
        out.add_tags(::msg_svc::protobuf::ustring_to_utf8(tag));
    // Both event-manager ids travel as raw values. On decoding, makeServerPack passes them to
    // ServerCbPack in server-then-client order.
    out.set_clienteventmgrid(pack->clientEventMgrId().value());
    out.set_servereventmgrid(pack->serverEventMgrId().value());
    return out;
}

namespace {
// Shared by both fromProtobuf overloads. The address is taken by value so it can be moved into the
// new pack, and the tag vector is reserved to the count in the message.
boost::shared_ptr<em::detail::ServerCbPack> makeServerPack(const ::msg_svc::protobuf::CbPack& pack, ex::Address address)
{
    std::vector<std::u16string> tags;
    tags.reserve(pack.tags_size());
    for (const auto& tag : pack.tags())
        tags.push_back(::msg_svc::protobuf::utf8_to_ustring(tag));
    return boost::make_shared<em::detail::ServerCbPack>(
        std::move(tags), std::move(address), IDTypeSerializer::fromProtobuf(pack.id()),
        em::EmID(pack.servereventmgrid()), em::EmID(pack.clienteventmgrid()));
}
}  // namespace

boost::shared_ptr<em::detail::ServerCbPack> CbPackSerializer::fromProtobuf(const ::msg_svc::protobuf::CbPack& pack)
{
    if (!pack.has_id())
        throw QXMSP_LOGIC_ERROR("Required field is missing: protobuf::CbPack.id");
    // Without a forwarding address, the pack gets a default-constructed Address.
    return makeServerPack(pack, ex::Address());
}

boost::shared_ptr<em::detail::ServerCbPack> CbPackSerializer::fromProtobuf(
    const ::msg_svc::protobuf::CbPack& pack, const ::msg_svc::protobuf::Address& forwardingAddress)
{
    if (!pack.has_id())
        throw QXMSP_LOGIC_ERROR("Required field is missing: protobuf::CbPack.id");
    // The forwarding address is validated here, so an empty exchange or queue name throws before
    // the pack is built.
    return makeServerPack(pack, AddressSerializer::fromProtobuf(forwardingAddress));
}

}  // namespace protobuf_serializer
}  // namespace msg_svc
