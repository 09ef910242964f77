/*
 * Writes and reads the requests and answers with which two peers test a path. encodeRequest() and
 * readRequest() mirror each other, as do encodeSuccess() and readSuccess(): what one side signs
 * with its remoteKey the other verifies with its localKey, and the answer goes back under that
 * same key. The readers give a value only after the form, the fingerprint and the integrity have
 * passed. Nothing is kept between calls.
 */
#include "link/check_message.h"

#include <QtEndian>

namespace brindock::link::check
{

namespace
{

QByteArray be32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray be64(quint64 value)
{
    QByteArray bytes(8, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

bool checked(const stun::Message& message, const QByteArray& key)
{
    // The fingerprint must be present, not merely correct, and is tested before the HMAC.
    return message.fingerprint.has_value() && stun::fingerprintValid(message) &&
           stun::integrityValid(message, key);
}

} // namespace

QByteArray encodeRequest(const Request& request, const Credentials& credentials)
{
    stun::MessageBuilder builder(stun::messageType(stun::kMethodBinding, stun::MessageClass::Request),
                                 request.id);
    // The receiver's fragment comes first, so the peer's readRequest() finds its own in front.
    builder.add(stun::attribute::kUsername, credentials.remoteFragment + ':' + credentials.localFragment);
    builder.add(attribute::kPriority, be32(request.priority));
    builder.add(request.controlling ? attribute::kIceControlling : attribute::kIceControlled,
                be64(request.tieBreaker));
    // A flag: its presence alone counts, so the value is empty.
    if (request.useCandidate)
        builder.add(attribute::kUseCandidate, {});
    // The integrity covers what was added before it and the fingerprint must come last, so other
    // attributes have to be added above this line.
    builder.addIntegrity(credentials.remoteKey);
    builder.addFingerprint();
    return builder.bytes();
}

QByteArray encodeSuccess(const stun::TransactionId& id, const stun::Endpoint& source, const QByteArray& key)
{
    stun::MessageBuilder builder(stun::messageType(stun::kMethodBinding, stun::MessageClass::Success), id);
    builder.addXorAddress(stun::attribute::kXorMappedAddress, source);
    builder.addIntegrity(key);
    builder.addFingerprint();
    return builder.bytes();
}

std::optional<Request> readRequest(const stun::Message& message, const Credentials& credentials)
{
    if (message.method() != stun::kMethodBinding || message.messageClass() != stun::MessageClass::Request)
        return std::nullopt;
    // The cheap tests first: the HMAC is computed only for a check that names us.
    const std::optional<QByteArray> username = stun::textValue(message, stun::attribute::kUsername);
    if (!username || *username != credentials.localFragment + ':' + credentials.remoteFragment)
        return std::nullopt;
    const std::optional<QByteArray> priority = message.value(attribute::kPriority);
    const std::optional<QByteArray> controlling = message.value(attribute::kIceControlling);
    const std::optional<QByteArray> controlled = message.value(attribute::kIceControlled);
    // Equal has_value() results mean both roles or neither; just one is accepted.
    if (!priority || priority->size() != 4 || controlling.has_value() == controlled.has_value())
        return std::nullopt;
    const QByteArray& tieBreaker = controlling ? *controlling : *controlled;
    if (tieBreaker.size() != 8)
        return std::nullopt;
    if (!checked(message, credentials.localKey))
        return std::nullopt;
    Request request;
    request.id = message.id;
    // The raw reads here rely on the size tests above: 4 bytes for the priority, 8 for the
    // tie-breaker.
    request.priority = qFromBigEndian<quint32>(priority->constData());
    request.controlling = controlling.has_value();
    request.tieBreaker = qFromBigEndian<quint64>(tieBreaker.constData());
    request.useCandidate = message.find(attribute::kUseCandidate) != nullptr;
    return request;
}

std::optional<stun::Endpoint> readSuccess(const stun::Message& message, const QByteArray& key)
{
    // The transaction id is not compared here: matching an answer to its request is left to the
    // caller.
    if (message.method() != stun::kMethodBinding || message.messageClass() != stun::MessageClass::Success)
        return std::nullopt;
    if (!checked(message, key))
        return std::nullopt;
    return stun::xorAddress(message, stun::attribute::kXorMappedAddress);
}

} // namespace brindock::link::check
