// What comes from the meeting point: sealed bytes that are opened and then read as a meeting
// message. The input is taken as a message and sealed with a fixed key, so that the reader sees
// every input (random bytes never open); the input as it stands is opened too. Whatever is read
// is written again to the very same bytes, within the bounds.

#include "fuzz_input.h"
#include "link/meeting_message.h"
#include "link/meeting_seal.h"

using namespace brindock::link;

namespace
{

void checkDecoded(const QByteArray& bytes)
{
    const auto message = decodeMeetingMessage(bytes);
    if (!message)
        return;
    FUZZ_REQUIRE(bytes.size() <= kMaxMessageBytes);
    const auto candidates = std::visit([](const auto& m) { return m.candidates; }, *message);
    FUZZ_REQUIRE(candidates.size() <= kMaxCandidates);
    for (const Candidate& c : candidates)
        FUZZ_REQUIRE(c.port != 0 && !c.address.isNull());
    // One way of writing each message: what was read is written back byte for byte.
    const auto again = encodeMeetingMessage(*message);
    FUZZ_REQUIRE(again && *again == bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArray key(32, '\x5a');
    const QByteArray topic("brindock/1/00112233445566778899aabbccddeeff");
    if (const auto opened = openMessage(key, topic, bytes)) {
        FUZZ_REQUIRE(opened->size() == bytes.size() - kSealNonceBytes - kSealTagBytes);
        checkDecoded(*opened);
    }
    const auto sealed = sealMessage(key, topic, bytes);
    FUZZ_REQUIRE(sealed.has_value() == (bytes.size() <= kMaxMessageBytes));
    if (sealed) {
        FUZZ_REQUIRE(sealed->size() <= kMaxSealedBytes);
        FUZZ_REQUIRE(openMessage(key, topic, *sealed) == std::optional<QByteArray>(bytes));
        FUZZ_REQUIRE(!openMessage(key, topic + '/', *sealed));
    }
    checkDecoded(bytes);
    return 0;
}
