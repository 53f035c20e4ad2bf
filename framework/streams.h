// Byte streams over files. Failures are thrown as StreamIOException (or the
// stream-specific InputStream::Exception / OutputStream::Exception) carrying a
// message and a code: -1 when no file position is involved, otherwise the
// file position at the moment of failure.
#pragma once
#include <cstdint>
#include <cstdio>
#include <exception>

class StreamIOException : public std::exception {
public:
    StreamIOException(const char* message, int32_t code);
    const char* what() const noexcept override { return message; }

    char message[512]; // at most 511 characters, cut when longer
    int32_t code;
};

class InputStream {
public:
    class Exception : public StreamIOException {
    public:
        using StreamIOException::StreamIOException;
    };

    virtual ~InputStream() = default;
    // Bytes read; 0 when there is no file or size <= 0. Never throws.
    virtual int32_t read(void* buffer, int32_t size) = 0;
    // Throws unless exactly size bytes were read.
    virtual void read_exact(void* buffer, int32_t size) = 0;
    virtual int32_t tell() = 0;
    virtual void seek(int32_t position) = 0;
    virtual void seek_relative(int32_t offset) = 0;
    virtual void seek_from_end(int32_t offset) = 0;
};

class OutputStream {
public:
    class Exception : public StreamIOException {
    public:
        using StreamIOException::StreamIOException;
    };

    virtual ~OutputStream() = default;
    // Throws unless exactly size bytes were written.
    virtual void write(const void* buffer, int32_t size) = 0;
    virtual int32_t tell() = 0;
    virtual void seek(int32_t position) = 0;
    virtual void seek_from_end(int32_t offset) = 0;
};

// Size of the buffer that a stream opened by name takes from the general
// heap (framework/memory.h) for its file; freed when the file is closed.
constexpr int32_t STREAM_BUFFER_SIZE = 32 * 1024;

// A file opened by name (a failure to open is reported by the first
// operation) or adopted as an open handle, which the stream then owns. An
// adopted handle keeps the buffering it had.
class FileInputStream : public InputStream {
public:
    FileInputStream() = default;
    FileInputStream(const char* name, const char* mode) { open(name, mode); }
    explicit FileInputStream(FILE* handle) : file(handle) {}
    ~FileInputStream() override { close(); }
    FileInputStream(const FileInputStream&) = delete;
    FileInputStream& operator=(const FileInputStream&) = delete;

    bool open(const char* name, const char* mode);
    void close();
    bool is_closed() const { return file == nullptr; }

    int32_t read(void* buffer, int32_t size) override;
    void read_exact(void* buffer, int32_t size) override;
    int32_t tell() override;
    void seek(int32_t position) override;
    void seek_relative(int32_t offset) override;
    void seek_from_end(int32_t offset) override;

private:
    void seek_or_throw(long offset, int whence);
    FILE* file = nullptr;
    void* buffer = nullptr;
};

class FileOutputStream : public OutputStream {
public:
    FileOutputStream() = default;
    FileOutputStream(const char* name, const char* mode) { open(name, mode); }
    explicit FileOutputStream(FILE* handle) : file(handle) {}
    ~FileOutputStream() override { close(); }
    FileOutputStream(const FileOutputStream&) = delete;
    FileOutputStream& operator=(const FileOutputStream&) = delete;

    bool open(const char* name, const char* mode);
    // Closes the file; false when buffered data could not be written.
    bool close();
    bool is_closed() const { return file == nullptr; }

    void write(const void* buffer, int32_t size) override;
    int32_t tell() override;
    void seek(int32_t position) override;
    void seek_from_end(int32_t offset) override;

private:
    void seek_or_throw(long offset, int whence);
    FILE* file = nullptr;
    void* buffer = nullptr;
};
