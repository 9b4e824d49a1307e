// The library's way to standard output. A line is formatted into a bounded queue and written to
// descriptor 1 by a thread of the library's own, with write(2): no other thread of the library,
// and no Release, waits for whoever reads the output, nor for the application's stdio lock. The
// lines keep their texts and their order; a line the full queue has no room for is dropped and
// counted, and the count is told as a line of its own where the dropped lines stood.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace varno_nkt {

class COutputQueue {
public:
    // Lines that wait at most: one half fills while the other is being written.
    static constexpr size_t kHalfBytes = 32 * 1024;

    // The process's queue. A fork child gets a new, empty one: the lines its parent queued are
    // the parent's to write, and the child's writer is started by its own first line.
    static COutputQueue& Instance();

    COutputQueue() = default;
    COutputQueue(const COutputQueue&) = delete;
    COutputQueue& operator=(const COutputQueue&) = delete;

    // With nothing queued before it, the calling thread writes the line at once: to a regular
    // file, which never waits for a reader, as it is, elsewhere only as far as the output takes
    // it without waiting. What is left is queued for the writer, which is started only then.
    void Print(const char* format, va_list args);
    // Waits until every queued line is written, or the output has taken nothing for stall.
    void Drain(std::chrono::milliseconds stall);
    // The same at exit and at a fault stop, where the second that the output may take nothing
    // is counted once for the whole process, however many copies of the libraries wait in turn.
    void DrainAtEnd();

private:
    void Drain(std::chrono::milliseconds stall, std::atomic<int64_t>& until);
    static void RunWriter(void* self);
    void WriteLoop();
    // Under m_lock.
    void Append(const char* format, va_list args);
    bool Put(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool VPut(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    // fileEnd: the size of the regular file that standard output is, else -1.
    void WriteAtOnce(std::unique_lock<std::mutex>& hold, int64_t fileEnd);
    void TakeBatch();
    void EndBatch();
    void WakeWriter();
    // Without m_lock, by the one thread that holds the batch; what is left unwritten when the
    // batch ends is dropped and counted. Given the file's end, no line is cut at the file-size
    // limit: those that do not fit before it are left whole.
    void WriteBatch(bool byWriter, int64_t fileEnd);
    // Of length bytes of whole lines to be written at fileEnd, those that fit before the limit.
    size_t BeforeSizeLimit(int64_t fileEnd, const char* text, size_t length);
    // False when the output would have the caller wait: the rest of the batch is the writer's.
    bool WriteBatchWithoutWaiting();
    void Progressed();

    std::mutex m_lock;
    std::condition_variable m_queued;
    std::condition_variable m_written;
    char m_halves[2][kHalfBytes];
    char* m_fill = m_halves[0];
    size_t m_fillUsed = 0;
    // The batch being written, by the writer or by a thread writing to a file at once.
    char* m_out = m_halves[1];
    size_t m_outUsed = 0;
    size_t m_outAt = 0;
    bool m_busy = false;
    // A caller left the rest of its batch to the writer.
    bool m_handedOver = false;
    bool m_writerStarted = false;
    // The soft file-size limit as last read, by the thread that holds the batch: read again when
    // a line would not fit before it, and after a write it refused.
    bool m_sizeLimitKnown = false;
    uint64_t m_sizeLimit = 0;
    unsigned long m_dropped = 0;
    uint64_t m_progress = 0;
};

// For tests: waits until the lines queued so far are written (bounded, as at exit).
void WaitUntilLinesWritten();

// Where the copies of the libraries in one process keep the end of their wait at exit, on the
// monotonic clock in nanoseconds (0 while none waits): this copy's own until it meets another
// copy loaded before it, whose place it then shares.
std::atomic<int64_t>* SharedOutputStall();
void ShareOutputStall(std::atomic<int64_t>* other);

} // namespace varno_nkt
