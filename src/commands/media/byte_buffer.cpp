#include "commands/media/file_commands.h"

#include <new>
#include <utility>

#include <sys/mman.h>

namespace zorv::media {

namespace {

constexpr std::size_t huge_page_size = 2 * 1024 * 1024;
// Below this a plain allocation is as quick and wastes nothing.
constexpr std::size_t mapping_threshold = 4 * huge_page_size;

}

ByteBuffer::ByteBuffer(std::size_t size)
    : m_size(size)
{
    if (size < mapping_threshold) {
        m_data = new std::uint8_t[size == 0 ? 1 : size];
        return;
    }
    // Over-allocate by one huge page so that an aligned stretch of the whole
    // size fits, and ask for huge pages on it; where the system refuses, the
    // mapping simply stays on normal pages.
    auto const mapping_size = size + huge_page_size;
    void* mapping = ::mmap(nullptr, mapping_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        throw std::bad_alloc();
    auto const address = reinterpret_cast<std::uintptr_t>(mapping);
    auto const aligned = (address + huge_page_size - 1) & ~(huge_page_size - 1);
    (void)::madvise(reinterpret_cast<void*>(aligned), size & ~(huge_page_size - 1), MADV_HUGEPAGE);
    m_mapping = mapping;
    m_mapping_size = mapping_size;
    m_data = reinterpret_cast<std::uint8_t*>(aligned);
}

ByteBuffer::~ByteBuffer()
{
    release();
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
    , m_mapping(std::exchange(other.m_mapping, nullptr))
    , m_mapping_size(std::exchange(other.m_mapping_size, 0))
{
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept
{
    if (this != &other) {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_mapping = std::exchange(other.m_mapping, nullptr);
        m_mapping_size = std::exchange(other.m_mapping_size, 0);
    }
    return *this;
}

void ByteBuffer::release()
{
    if (m_mapping)
        ::munmap(m_mapping, m_mapping_size);
    else
        delete[] m_data;
    m_data = nullptr;
    m_size = 0;
    m_mapping = nullptr;
    m_mapping_size = 0;
}

}
