// File streams over the C runtime's FILE.
#include "framework/streams.h"

#include <cstring>

#include "framework/memory.h"

// Implements the file streams over C FILE handles. Opening by name attaches a STREAM_BUFFER_SIZE
// buffer from the general heap, and close frees it only after fclose. read_exact, write, tell and
// the seeks report failure by throwing the stream's Exception. Its code is the file position, or
// -1 when no file is open or the size is negative. This constructor copies the message into the
// fixed array, cutting it at 511 characters; a null text gives an empty message.
StreamIOException::StreamIOException(const char* text, int32_t c) : code(c)
{
    size_t n = text ? strlen(text) : 0;
    if (n > sizeof message - 1)
        n = sizeof message - 1;
    if (n)
        memcpy(message, text, n);
    message[n] = 0;
}

// Gives a freshly opened file a buffer from the general heap; without one
// (out of memory) the C library's own buffering stays.
static void* attach_buffer(FILE* f)
{
    if (!f)
        return nullptr;
    void* buffer = mem_alloc(STREAM_BUFFER_SIZE);
    // setvbuf must come before any read or write on the stream, which is why open calls this right
    // after fopen. If setvbuf refuses, the buffer is freed at once and the C library's own
    // buffering stays.
    if (buffer && setvbuf(f, static_cast<char*>(buffer), _IOFBF, STREAM_BUFFER_SIZE) != 0) {
        mem_free(buffer);
        buffer = nullptr;
    }
    return buffer;
}

static int32_t position_of(FILE* f)
{
    return int32_t(ftell(f));
}

// ---------------------------------------------------------------- input

bool FileInputStream::open(const char* name, const char* mode)
{
    close();
    // A null name or mode leaves the stream closed, and open returns false.
    file = name && mode ? fopen(name, mode) : nullptr;
    buffer = attach_buffer(file);
    return file != nullptr;
}

void FileInputStream::close()
{
    if (file)
        fclose(file);
    file = nullptr;
    // Only after fclose: the C library uses the buffer until then.
    mem_free(buffer);
    buffer = nullptr;
}

int32_t FileInputStream::read(void* buffer, int32_t size)
{
    if (!file || size <= 0)
        return 0;
    // A short count covers both end of file and a read error; the two are not told apart here.
    return int32_t(fread(buffer, 1, size_t(size), file));
}

void FileInputStream::read_exact(void* buffer, int32_t size)
{
    if (!file)
        throw Exception("file not opened", -1);
    if (size < 0)
        throw Exception("negative size in read()", -1);
    if (size == 0)
        return;
    // Reaching end of file before size bytes counts as a failure. The exception's code is then the
    // position where reading stopped.
    if (fread(buffer, 1, size_t(size), file) != size_t(size))
        throw Exception("error reading file", position_of(file));
}

int32_t FileInputStream::tell()
{
    if (!file)
        throw Exception("file not opened", -1);
    return position_of(file);
}

void FileInputStream::seek_or_throw(long offset, int whence)
{
    if (!file)
        throw Exception("file not opened", -1);
    if (fseek(file, offset, whence) != 0)
        throw Exception("file seek error", position_of(file));
}

void FileInputStream::seek(int32_t position) { seek_or_throw(position, SEEK_SET); }
void FileInputStream::seek_relative(int32_t offset) { seek_or_throw(offset, SEEK_CUR); }
void FileInputStream::seek_from_end(int32_t offset) { seek_or_throw(offset, SEEK_END); }

// ---------------------------------------------------------------- output

bool FileOutputStream::open(const char* name, const char* mode)
{
    close();
    file = name && mode ? fopen(name, mode) : nullptr;
    buffer = attach_buffer(file);
    return file != nullptr;
}

bool FileOutputStream::close()
{
    bool ok = true;
    // fclose writes out what is still buffered, so a write error that shows only now makes close
    // return false. The stream counts as closed either way.
    if (file)
        ok = fclose(file) == 0;
    file = nullptr;
    // Only after fclose, which writes out what is still buffered.
    mem_free(buffer);
    buffer = nullptr;
    return ok;
}

void FileOutputStream::write(const void* buffer, int32_t size)
{
    if (!file)
        throw Exception("file not opened", -1);
    if (size < 0)
        throw Exception("negative size in write()", -1);
    if (size == 0)
        return;
    if (fwrite(buffer, 1, size_t(size), file) != size_t(size))
        throw Exception("error writing file", position_of(file));
}

int32_t FileOutputStream::tell()
{
    if (!file)
        throw Exception("file not opened", -1);
    return position_of(file);
}

void FileOutputStream::seek_or_throw(long offset, int whence)
{
    if (!file)
        throw Exception("file not opened", -1);
    if (fseek(file, offset, whence) != 0)
        throw Exception("file seek error", position_of(file));
}

void FileOutputStream::seek(int32_t position) { seek_or_throw(position, SEEK_SET); }
void FileOutputStream::seek_from_end(int32_t offset) { seek_or_throw(offset, SEEK_END); }
