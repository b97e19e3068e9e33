// The ustar reader and writer: exact header bytes, block rounding, strict
// size fields and buffer bounds.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>

#include <string.h>
#ifndef _WIN32
#include <sys/mman.h>
#endif

#include <string>
#include <vector>

#include "state/state.h"

namespace {

struct Member {
    std::string name, data;
};

// Writes the members (in insertion order) through tar_serialize.
std::string write_tar(const std::vector<Member>& members)
{
    // The members go through a kv_map, so tar_serialize receives them sorted by key, with
    // duplicate keys kept as separate entries.
    kv_map* map = kv_map_new();
    for (const Member& m : members)
        kv_map_insert(map, m.name.data(), m.name.size(), m.data.data(), m.data.size());
    size_t size = 0;
    uint8_t* out = tar_serialize(map, &size);
    kv_map_free(map);
    EXPECT_NE(out, nullptr);
    // A failed write gives an empty string, after the expectation above has already reported it.
    std::string result = out ? std::string((const char*)out, size) : std::string();
    free(out);
    return result;
}

// Parses buffer; returns the members in key order, or sets *error.
std::vector<Member> read_tar(const std::string& buffer, int* error = nullptr)
{
    // Cleared so that the errno reported belongs to this parse.
    errno = 0;
    kv_map* map = tar_parse(buffer.data(), buffer.size());
    std::vector<Member> out;
    if (!map) {
        // A null error pointer means the caller expects success, so a failure becomes a test
        // failure instead.
        if (error)
            *error = errno;
        else
            ADD_FAILURE() << "tar_parse failed, errno " << errno;
        return out;
    }
    if (error)
        *error = 0;
    kv_map_for_each(
        map,
        [](const uint8_t* k, uint64_t kl, const uint8_t* v, uint64_t vl, void* ctx) {
            ((std::vector<Member>*)ctx)->push_back(
                {std::string((const char*)k, kl), std::string((const char*)v, vl)});
            return 0;
        },
        &out);
    kv_map_free(map);
    return out;
}

int parse_error(const std::string& buffer)
{
    // Overwritten on both paths: 0 on success, otherwise the errno.
    int error = -1;
    std::vector<Member> m = read_tar(buffer, &error);
    return error;
}

// One header field as written, e.g. field(h, 100, 8).
std::string field(const std::string& header, size_t offset, size_t length)
{
    return header.substr(offset, length);
}

}  // namespace

TEST(Tar, EmptyMapIsTwoZeroBlocksAndReadsBackEmpty)
{
    std::string tar = write_tar({});
    // An empty map writes just the two 512-byte zero end blocks.
    EXPECT_EQ(tar, std::string(1024, '\0'));
    EXPECT_TRUE(read_tar(tar).empty());
    EXPECT_TRUE(read_tar(std::string()).empty());
    // A null buffer of size 0 also reads as an empty archive.
    kv_map* map = tar_parse(nullptr, 0);
    ASSERT_NE(map, nullptr);
    kv_map_free(map);
}

TEST(Tar, ValuesAreRoundedToWholeBlocks)
{
    const struct {
        size_t value, archive;
    } cases[] = {{0, 512 + 1024}, {1, 1024 + 1024}, {512, 1024 + 1024}, {513, 1536 + 1024}};
    for (const auto& c : cases) {
        std::string value(c.value, 'v');
        std::string tar = write_tar({{"m", value}});
        ASSERT_EQ(tar.size(), c.archive) << c.value;
        // Data follows the header and the padding is zero.
        EXPECT_EQ(tar.substr(512, c.value), value);
        // Everything after the data, padding and end blocks alike, must be zero.
        EXPECT_EQ(tar.substr(512 + c.value), std::string(tar.size() - 512 - c.value, '\0'));
        std::vector<Member> back = read_tar(tar);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0].data, value);
    }
}

TEST(Tar, HeaderBytesAndChecksumsAreExact)
{
    const struct {
        std::string name;
        size_t size;
        const char* chksum;
    } cases[] = {
        {"dsp.tar", 4096, "07232\0\0 "},   // 3738
        {"version", 3, "07346\0\0 "},      // 3814
    };
    for (const auto& c : cases) {
        std::string header = write_tar({{c.name, std::string(c.size, '\0')}}).substr(0, 512);
        EXPECT_EQ(field(header, 0, 100), c.name + std::string(100 - c.name.size(), '\0'));
        // Mode, uid, gid and (below) mtime are fixed, so the same map always writes the same
        // bytes.
        EXPECT_EQ(field(header, 100, 8), std::string("0000644\0", 8));
        EXPECT_EQ(field(header, 108, 8), std::string("0000000\0", 8));
        EXPECT_EQ(field(header, 116, 8), std::string("0000000\0", 8));
        std::string size(12, '\0');
        // Eleven octal digits, most significant first, then a NUL. For example, 4096 is octal
        // 10000, giving "00000010000".
        for (size_t i = 0, v = c.size; i < 11; i++, v >>= 3)
            size[10 - i] = (char)('0' + (v & 7));
        EXPECT_EQ(field(header, 124, 12), size);
        EXPECT_EQ(field(header, 136, 12), std::string("00000000000\0", 12));
        EXPECT_EQ(field(header, 148, 8), std::string(c.chksum, 8)) << c.name;
        // Type flag '0', a regular file, and below it the magic "ustar\0" with version "00".
        EXPECT_EQ(header[156], '0');
        EXPECT_EQ(field(header, 157, 100), std::string(100, '\0'));
        EXPECT_EQ(field(header, 257, 8), std::string("ustar\0" "00", 8));
        EXPECT_EQ(field(header, 265, 512 - 265), std::string(512 - 265, '\0'));
        // The rule itself: the sum with the field as eight spaces.
        std::string blank = header;
        blank.replace(148, 8, 8, ' ');
        unsigned sum = 0;
        for (unsigned char b : blank)
            sum += b;
        // For example, 3738 is octal 7232 (7·512 + 2·64 + 3·8 + 2), matching the digits written
        // for dsp.tar.
        EXPECT_EQ(strtoul(field(header, 148, 5).c_str(), nullptr, 8), sum);
    }
}

TEST(Tar, NamesMustStayBelowOneHundredBytes)
{
    std::string name99(99, 'n');
    std::vector<Member> back = read_tar(write_tar({{name99, "x"}}));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].name, name99);

    kv_map* map = kv_map_new();
    std::string name100(100, 'n');
    // The map also holds a valid member, so the whole write fails rather than skipping the long
    // name.
    kv_map_insert(map, "a", 1, "x", 1);
    kv_map_insert(map, name100.data(), name100.size(), "x", 1);
    size_t size = 7;
    EXPECT_EQ(tar_serialize(map, &size), nullptr);
    kv_map_free(map);

    // A name field with no NUL at all reads as all 100 bytes.
    std::string tar = write_tar({{name99, "x"}});
    // Offset 99 held the name's terminating NUL.
    tar[99] = 'n';
    back = read_tar(tar);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].name, name100);
}

TEST(Tar, MembersAreWrittenInKeyOrderWithDuplicatesAdjacent)
{
    std::string tar = write_tar({{"version", "1.0"}, {"info.map", "i"}, {"x", "2"},
                                 {"parameters.map", "p"}, {"x", "1"}});
    std::vector<std::string> names;
    // Each member here takes a header and one data block, so headers are 1024 bytes apart. The
    // loop stops at the zero end block.
    for (size_t at = 0; at < tar.size() && tar[at]; at += 1024)
        names.push_back(tar.substr(at, tar.find('\0', at) - at));
    EXPECT_EQ(names, (std::vector<std::string>{"info.map", "parameters.map", "version", "x", "x"}));
    std::vector<Member> back = read_tar(tar);
    ASSERT_EQ(back.size(), 5u);
    EXPECT_EQ(back[3].name, "x");
    EXPECT_EQ(back[4].name, "x");
    // Both duplicates survive the round trip, each with its own data.
    EXPECT_NE(back[3].data, back[4].data);
}

TEST(Tar, SizeFieldIsElevenOctalDigitsAndANul)
{
    // A member of ten bytes: the next header starts 1024 bytes later.
    std::string tar = write_tar({{"a", "0123456789"}, {"b", "second"}});
    // Ten is octal 12.
    EXPECT_EQ(field(tar, 124, 12), std::string("00000000012\0", 12));
    EXPECT_EQ(tar.substr(1024, 1), "b");
    EXPECT_EQ(read_tar(tar).size(), 2u);

    const struct {
        const char* what;
        std::string size_field;
    } bad[] = {
        {"space padding", std::string("        12\0\0", 12)},
        {"space terminator", std::string("00000000012 ", 12)},
        {"NUL among the digits", std::string("0000000\0" "012\0", 12)},
        {"digit 8", std::string("00000000018\0", 12)},
        {"2^31", std::string("20000000000\0", 12)},
        {"largest field value", std::string("77777777777\0", 12)},
        {"ten digits", std::string("0000000012\0\0", 12)},
    };
    for (const auto& b : bad) {
        std::string broken = tar;
        broken.replace(124, 12, b.size_field);
        EXPECT_EQ(parse_error(broken), EINVAL) << b.what;
    }
}

#ifndef _WIN32
// The size limit on its own: a buffer large enough to hold a member of
// 2^31 - 1 bytes, so only the limit can refuse the next size up. The
// pages are reserved, not touched, as the reader only borrows member data.
TEST(Tar, SizeLimitHoldsInABufferLargeEnough)
{
    // A member of 2^31 - 1 bytes needs 512 + 2^31 - 1 bytes, which fits. A member of 2^31 needs
    // 512 + 2^31, which would also fit, so only the size limit can refuse it.
    const size_t size = ((size_t)1 << 31) + 1024;
    void* region = mmap(NULL, size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    std::string header = write_tar({{"big", ""}}).substr(0, 512);
    const struct {
        const char* size_field;
        int error;
    } cases[] = {{"17777777777", 0}, {"20000000000", EINVAL}};
    for (const auto& c : cases) {
        memcpy(region, header.data(), 512);
        memcpy((char*)region + 124, c.size_field, 11);
        errno = 0;
        kv_map* map = tar_parse(region, size);
        EXPECT_EQ(map == NULL ? errno : 0, c.error) << c.size_field;
        if (map) {
            uint64_t length = 0;
            // The value points into the buffer right after the header, so no data was copied.
            EXPECT_EQ(kv_map_find(map, "big", 3, &length), (const uint8_t*)region + 512);
            EXPECT_EQ(length, ((uint64_t)1 << 31) - 1);
            kv_map_free(map);
        }
    }
    munmap(region, size);
}
#endif

TEST(Tar, OnlyNameAndSizeAreRead)
{
    std::string tar = write_tar({{"a", "data"}});
    // Checksum, magic and type flag are all broken, yet the member still reads.
    tar.replace(148, 8, "1234567", 8);  // wrong checksum
    tar.replace(257, 6, "other", 6);    // other magic
    tar[156] = '5';                  // a directory type flag
    std::vector<Member> back = read_tar(tar);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].name, "a");
    EXPECT_EQ(back[0].data, "data");
}

TEST(Tar, ReadingStopsAtTheFirstZeroByteHeader)
{
    // The second archive's header comes after the first archive's end blocks, so the reader never
    // reaches it.
    std::string tar = write_tar({{"a", "1"}}) + write_tar({{"b", "2"}});
    std::vector<Member> back = read_tar(tar);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].name, "a");
    // Garbage after the end block is never looked at.
    tar = write_tar({{"a", "1"}}) + "garbage";
    EXPECT_EQ(read_tar(tar).size(), 1u);
}

TEST(Tar, InputThatRunsPastTheBufferIsMalformed)
{
    // 600 bytes need two data blocks (1024), so the archive is 512 + 1024 + 1024 bytes.
    std::string tar = write_tar({{"a", std::string(600, 'd')}});  // header, 2 data blocks, end
    // Without end blocks, and even without the data's padding, it still reads.
    EXPECT_EQ(read_tar(tar.substr(0, 512 + 1024)).size(), 1u);
    // The data is complete, though its padding is cut off.
    EXPECT_EQ(read_tar(tar.substr(0, 512 + 600)).size(), 1u);
    EXPECT_EQ(parse_error(tar.substr(0, 512 + 599)), EINVAL);  // data cut short
    EXPECT_EQ(parse_error(tar.substr(0, 300)), EINVAL);        // header cut short
    // A single nonzero byte is a header cut short, whereas an empty buffer reads as empty.
    EXPECT_EQ(parse_error(std::string(1, 'x')), EINVAL);
}
