#ifndef DATAMAINT_OUTPUTTAIL_H
#define DATAMAINT_OUTPUTTAIL_H

#include <QByteArray>
#include <cstddef>
#include <vector>

// The last bytes of an output stream: however much is appended, at most
// `capacity` bytes are kept (memory: twice that, allocated once), and the
// count of the bytes left out before them.
class OutputTail {
public:
    explicit OutputTail(std::size_t capacity);

    void append(const char* data, std::size_t size);

    // The kept bytes. When bytes were left out, the UTF-8 continuation bytes
    // that a cut left at the front are dropped too (and counted), so that
    // the tail decodes cleanly.
    QByteArray bytes() const;
    // Bytes appended in all.
    qint64 total() const { return mTotal; }
    // Bytes appended but not in bytes().
    qint64 leftOut() const;

private:
    std::size_t frontCut() const;

    std::size_t mCapacity;
    std::vector<char> mBuffer;  // the kept bytes are its last min(size, capacity)
    qint64 mTotal = 0;
};

#endif  // DATAMAINT_OUTPUTTAIL_H
