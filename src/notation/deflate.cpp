#include "notation/deflate.h"

#include "io/files.h"

#include <string>

namespace torvin {
namespace {
constexpr const char* kPacking = "score.musicxml";
} // namespace
} // namespace torvin

// The web build runs where no shared zlib can be loaded: packing there is an error like a
// missing library, and the page packs with a ZIP library of its own.
#ifndef __EMSCRIPTEN__

#include <dlfcn.h>
#include <zlib.h>

namespace torvin {

namespace {

// The shared library of zlib 1.x, by its soname.
constexpr const char* kZlibName = "libz.so.1";

struct Zlib
{
    decltype(&::crc32) Crc32;
    decltype(&::deflateInit2_) DeflateInit2;
    decltype(&::deflateBound) DeflateBound;
    decltype(&::deflate) Deflate;
    decltype(&::deflateEnd) DeflateEnd;
};

template <typename Function> void Resolve(void* library, const char* name, Function& function)
{
    void* symbol = dlsym(library, name);
    if (!symbol)
        throw FileError("packing", kPacking, std::string("zlib has no ") + name);
    function = reinterpret_cast<Function>(symbol);
}

const Zlib& LoadedZlib()
{
    static const Zlib zlib = [] {
        void* library = dlopen(kZlibName, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* why = dlerror();
            throw FileError("packing", kPacking,
                            std::string("cannot load ") + kZlibName + (why ? ": " : "") +
                                (why ? why : ""));
        }
        Zlib loaded{};
        try {
            Resolve(library, "crc32", loaded.Crc32);
            Resolve(library, "deflateInit2_", loaded.DeflateInit2);
            Resolve(library, "deflateBound", loaded.DeflateBound);
            Resolve(library, "deflate", loaded.Deflate);
            Resolve(library, "deflateEnd", loaded.DeflateEnd);
        } catch (...) {
            dlclose(library); // a library without them is of no use to a later try either
            throw;
        }
        return loaded; // the library stays loaded for the rest of the run
    }();
    return zlib;
}

} // namespace

std::uint32_t Crc32(std::string_view data)
{
    const Zlib& zlib = LoadedZlib();
    const auto* bytes = reinterpret_cast<const Bytef*>(data.data());
    return static_cast<std::uint32_t>(
        zlib.Crc32(zlib.Crc32(0L, Z_NULL, 0), bytes, static_cast<uInt>(data.size())));
}

std::vector<std::uint8_t> RawDeflate(std::string_view data)
{
    const Zlib& zlib = LoadedZlib();
    z_stream stream{};
    // Raw deflate, as a ZIP entry holds it (what the deflateInit2 macro calls).
    if (zlib.DeflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                          Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                          static_cast<int>(sizeof(z_stream))) != Z_OK)
        throw FileError("packing", kPacking, "cannot start deflate");
    std::vector<std::uint8_t> packed(zlib.DeflateBound(&stream, static_cast<uLong>(data.size())));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = packed.data();
    stream.avail_out = static_cast<uInt>(packed.size());
    const int result = zlib.Deflate(&stream, Z_FINISH);
    packed.resize(stream.total_out);
    zlib.DeflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw FileError("packing", kPacking, "deflate failed");
    return packed;
}

} // namespace torvin

#else

namespace torvin {

std::uint32_t Crc32(std::string_view)
{
    throw FileError("packing", kPacking, "this build has no zlib");
}

std::vector<std::uint8_t> RawDeflate(std::string_view)
{
    throw FileError("packing", kPacking, "this build has no zlib");
}

} // namespace torvin

#endif
