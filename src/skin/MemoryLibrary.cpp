#include "skin/MemoryLibrary.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

namespace Skin {

struct MemoryLibrary {
    void* handle = nullptr;
    // The memory file stays open while the library is loaded: the dynamic loader knows
    // the library by the path "/proc/self/fd/N", and would hand out this library again
    // for a later image whose memory file got the same descriptor number.
    int fd = -1;
    std::string path;
};

namespace {

#if defined(__x86_64__)
constexpr Elf64_Half kThisMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr Elf64_Half kThisMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr Elf32_Half kThisMachine = EM_386;
#elif defined(__arm__)
constexpr Elf32_Half kThisMachine = EM_ARM;
#elif defined(__riscv)
constexpr Elf64_Half kThisMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr Elf64_Half kThisMachine = EM_PPC64;
#elif defined(__s390x__)
constexpr Elf64_Half kThisMachine = EM_S390;
#else
#error "Unknown machine: add its ELF machine number"
#endif

#ifdef MFD_EXEC
constexpr unsigned kMfdExec = MFD_EXEC;
#else
constexpr unsigned kMfdExec = 0x0010U;
#endif

// Shown in /proc/self/maps as "/memfd:tavrin-memory-library".
constexpr char kMemoryFileName[] = "tavrin-memory-library";

constexpr unsigned char kThisClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kThisByteOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

// The ELF counterpart of checking "MZ" and "PE": only a shared object built for this
// process's class, byte order and machine is handed to the dynamic loader.
bool IsSharedObjectForThisMachine(std::span<const unsigned char> image) {
    ElfW(Ehdr) header;
    if (image.size() < sizeof header) return false;
    std::memcpy(&header, image.data(), sizeof header);
    return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == kThisClass &&
           header.e_ident[EI_DATA] == kThisByteOrder && header.e_ident[EI_VERSION] == EV_CURRENT &&
           header.e_type == ET_DYN && header.e_machine == kThisMachine;
}

// The dynamic loader maps segments straight from the file and faults (SIGBUS) on a
// page past its end, so every segment must lie within the image.
bool SegmentsLieWithinImage(std::span<const unsigned char> image) {
    ElfW(Ehdr) header;
    std::memcpy(&header, image.data(), sizeof header);
    if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0) return false;
    const std::size_t tableEnd = std::size_t{header.e_phoff} + std::size_t{header.e_phnum} * sizeof(ElfW(Phdr));
    if (header.e_phoff > image.size() || tableEnd > image.size()) return false;
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment;
        std::memcpy(&segment, image.data() + header.e_phoff + i * sizeof segment, sizeof segment);
        if (segment.p_offset > image.size() || segment.p_filesz > image.size() - segment.p_offset) return false;
    }
    return true;
}

bool WriteAll(int fd, std::span<const unsigned char> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

// Kernels from 6.3 on may make memory files non-executable unless MFD_EXEC is asked
// for; older ones refuse the flag, and then every memory file is executable.
int CreateExecutableMemoryFile() {
    constexpr unsigned kFlags = MFD_CLOEXEC | MFD_ALLOW_SEALING;
    const int fd = ::memfd_create(kMemoryFileName, kFlags | kMfdExec);
    if (fd >= 0 || errno != EINVAL) return fd;
    return ::memfd_create(kMemoryFileName, kFlags);
}

}  // namespace

MemoryLibrary* LoadLibraryFromMemory(std::span<const unsigned char> image) {
    if (!IsSharedObjectForThisMachine(image) || !SegmentsLieWithinImage(image)) return nullptr;

    auto* library = new (std::nothrow) MemoryLibrary;
    if (library == nullptr) return nullptr;
    library->fd = CreateExecutableMemoryFile();
    if (library->fd < 0 || !WriteAll(library->fd, image)) {
        FreeMemoryLibrary(library);
        return nullptr;
    }
    // Sealed, the mapped code cannot be changed afterwards through the descriptor. A
    // kernel that cannot seal still maps the library.
    ::fcntl(library->fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);

    library->path = "/proc/self/fd/" + std::to_string(library->fd);
    // Every symbol is bound now, so a library whose imports cannot be resolved fails
    // here rather than at its first call.
    library->handle = ::dlopen(library->path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library->handle == nullptr) {
        FreeMemoryLibrary(library);
        return nullptr;
    }
    return library;
}

void* FindExport(const MemoryLibrary* library, const Text& name) {
    if (library == nullptr || library->handle == nullptr || name.empty() || name.find('\0') != Text::npos) {
        return nullptr;
    }
    ::dlerror();
    void* address = ::dlsym(library->handle, name.c_str());
    if (address == nullptr) return nullptr;

    // dlsym also searches the libraries this one depends on; only the library's own
    // exports count.
    struct link_map* own = nullptr;
    if (::dlinfo(library->handle, RTLD_DI_LINKMAP, &own) != 0 || own == nullptr) return nullptr;
    Dl_info info;
    struct link_map* holder = nullptr;
    if (::dladdr1(address, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) == 0 || holder != own) {
        return nullptr;
    }
    return address;
}

std::int32_t CallExport(void* routine, std::span<const std::optional<ExportWord>> values) {
    if (routine == nullptr || values.size() > static_cast<std::size_t>(kExportValueCount)) return 0;
    std::array<ExportWord, kExportWordCount> words{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        words[2 * i] = values[i].value_or(0);
        words[2 * i + 1] = values[i].has_value() ? 1 : 0;
    }
    const auto entry = reinterpret_cast<ExportRoutine>(routine);
    return entry(words[0], words[1], words[2], words[3], words[4], words[5], words[6], words[7], words[8],
                 words[9], words[10], words[11], words[12], words[13]);
}

std::int32_t CallExport(void* routine, std::initializer_list<std::optional<ExportWord>> values) {
    return CallExport(routine, std::span<const std::optional<ExportWord>>(values.begin(), values.size()));
}

void FreeMemoryLibrary(MemoryLibrary* library) {
    if (library == nullptr) return;
    bool stillLoaded = false;
    if (library->handle != nullptr) {
        ::dlclose(library->handle);
        // A library with unique C++ symbols cannot be unloaded; its path must then stay
        // its own, so the descriptor is kept.
        if (void* again = ::dlopen(library->path.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
            ::dlclose(again);
            stillLoaded = true;
        }
    }
    if (library->fd >= 0 && !stillLoaded) ::close(library->fd);
    delete library;
}

}  // namespace Skin
