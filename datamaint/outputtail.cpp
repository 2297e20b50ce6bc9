#include "outputtail.h"

#include <algorithm>

OutputTail::OutputTail(std::size_t capacity) : mCapacity(capacity > 0 ? capacity : 1)
{
    mBuffer.reserve(2 * mCapacity);
}

void OutputTail::append(const char* data, std::size_t size)
{
    mTotal += static_cast<qint64>(size);
    if (size >= mCapacity) {
        mBuffer.assign(data + size - mCapacity, data + size);
        return;
    }
    // Compact only when the buffer would outgrow its reservation: each byte
    // is moved at most once per capacity appended.
    if (mBuffer.size() + size > 2 * mCapacity) {
        const std::size_t keep = mCapacity - size;
        mBuffer.erase(mBuffer.begin(), mBuffer.end() - static_cast<std::ptrdiff_t>(keep));
    }
    mBuffer.insert(mBuffer.end(), data, data + size);
}

std::size_t OutputTail::frontCut() const
{
    const std::size_t kept = std::min(mBuffer.size(), mCapacity);
    const std::size_t first = mBuffer.size() - kept;
    if (static_cast<qint64>(kept) == mTotal)
        return first;
    std::size_t i = first;
    // A UTF-8 sequence is at most four bytes: at most three continuation
    // bytes can stand before the first whole character.
    while (i < mBuffer.size() && i < first + 3 &&
           (static_cast<unsigned char>(mBuffer[i]) & 0xC0) == 0x80)
        ++i;
    return i;
}

QByteArray OutputTail::bytes() const
{
    const std::size_t from = frontCut();
    return QByteArray(mBuffer.data() + from, static_cast<int>(mBuffer.size() - from));
}

qint64 OutputTail::leftOut() const
{
    return mTotal - static_cast<qint64>(mBuffer.size() - frontCut());
}
