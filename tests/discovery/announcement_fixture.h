#pragma once

#include <QByteArray>

// An announcement of the given length: filler 0x41 ('A'), the name window from offset 20 and the
// slot bytes counted from the end.
inline QByteArray makeAnnouncement(int length, const QByteArray& nameWindow, int maxSlots, int used,
                                   int available)
{
    QByteArray data(length, 'A');
    data.replace(20, nameWindow.size(), nameWindow);
    data[length - 22] = char(maxSlots);
    data[length - 14] = char(used);
    data[length - 10] = char(available);
    return data;
}
