#include "game_script.h"

#include "w3gs.h"

namespace lanpeer
{

namespace
{

QByteArray filled(qsizetype size, char first)
{
    QByteArray out(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        out[i] = char(first + i * 7);
    return out;
}

std::vector<ScriptStep> makeScript()
{
    using w3gs::packet;
    // join request: host counter, entry key, a zero, listen port, join counter, name, two bytes,
    // the client's address
    const QByteArray join = QByteArray::fromHex("0100000078563412"
                                                "00"
                                                "e817"
                                                "01000000") +
                            QByteArray("Tester\0", 7) + QByteArray::fromHex("0100") +
                            QByteArray::fromHex("02000000000000000000000000000000");
    return {
        {true, packet(0x1E, join)},
        {false, packet(0x04, filled(120, 0x11))},                                     // slot table
        {false, packet(0x06, filled(40, 0x22))},                                      // player info
        {false, packet(0x3D, QByteArray("Maps\\Test.w3x\0", 14) + filled(16, 0x33))}, // map check
        {true, packet(0x42, filled(17, 0x44))},                                       // map size answer
        {false, packet(0x01, QByteArray::fromHex("10270000"))},                       // ping
        {true, packet(0x46, QByteArray::fromHex("10270000"))},                        // pong
        {false, packet(0x43, filled(13, 0x55) + filled(1442, 0x66))},                 // one map chunk
        {true, packet(0x44, filled(14, 0x77))},                                       // its acknowledgement
    };
}

} // namespace

const std::vector<ScriptStep>& gameScript()
{
    static const std::vector<ScriptStep> script = makeScript();
    return script;
}

} // namespace lanpeer
