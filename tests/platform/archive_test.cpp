// CArchive: the byte forms of numbers, counts, strings and objects, and
// the failures of malformed input.
#include "archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sandbox.h"
#include "test_text.h"

namespace {

// A small serialisable record: a text and a number.
class Record : public CObject {
    DECLARE_SERIAL(Record)
public:
    Record() = default;
    Record(const char* text, DWORD number) : m_text(text), m_number(number) {}
    void Serialize(CArchive& ar) override {
        if (ar.IsStoring()) ar << m_text << m_number;
        else ar >> m_text >> m_number;
    }
    CString m_text;
    DWORD m_number = 0;
};
IMPLEMENT_SERIAL(Record, CObject, 3)

// A record derived from Record, and one that holds another object.
class Special : public Record {
    DECLARE_SERIAL(Special)
};
IMPLEMENT_SERIAL(Special, Record, 1)

class Nest : public CObject {
    DECLARE_SERIAL(Nest)
public:
    ~Nest() override { delete m_inner; }
    void Serialize(CArchive& ar) override {
        if (ar.IsStoring()) ar.WriteObject(m_inner);
        else m_inner = ar.ReadObject(RUNTIME_CLASS(Nest));
    }
    CObject* m_inner = nullptr;
};
IMPLEMENT_SERIAL(Nest, CObject, 0)

std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

CArchiveException::Cause CauseOf(const std::string& bytes, const std::function<void(CArchive&)>& read) {
    CArchive in(CArchive::load, bytes);
    try {
        read(in);
    } catch (const CArchiveException& e) {
        return e.m_cause;
    }
    return CArchiveException::none;
}

TEST(ArchiveNumbers, AreLittleEndianAtTheirOwnWidth) {
    CArchive ar(CArchive::store);
    ar << static_cast<BYTE>(1) << static_cast<WORD>(0x0203) << static_cast<std::int32_t>(-2)
       << static_cast<DWORD>(0x04050607) << static_cast<std::uint64_t>(0x08090A0B0C0D0E0Full) << 1.0;
    EXPECT_EQ(Hex(ar.StoredBytes()), "01 03 02 FE FF FF FF 07 06 05 04 0F 0E 0D 0C 0B 0A 09 08 "
                                     "00 00 00 00 00 00 F0 3F ");
    CArchive in(CArchive::load, ar.StoredBytes());
    BYTE b = 0;
    WORD w = 0;
    std::int32_t i = 0;
    DWORD d = 0;
    std::uint64_t q = 0;
    double f = 0;
    in >> b >> w >> i >> d >> q >> f;
    EXPECT_EQ(b, 1);
    EXPECT_EQ(w, 0x0203);
    EXPECT_EQ(i, -2);
    EXPECT_EQ(d, 0x04050607u);
    EXPECT_EQ(q, 0x08090A0B0C0D0E0Full);
    EXPECT_EQ(f, 1.0);
    EXPECT_EQ(CauseOf(Bytes({1, 2, 3}), [](CArchive& a) { DWORD x; a >> x; }), CArchiveException::endOfFile);
}

TEST(ArchiveStrings, UseOneThreeOrSevenLengthBytes) {
    struct Case {
        size_t length;
        const char* prefix;
    } cases[] = {
        {0, "00 "},
        {254, "FE "},
        {255, "FF FF 00 "},
        {65533, "FF FD FF "},
        {65534, "FF FF FF FE FF 00 00 "},
        {70000, "FF FF FF 70 11 01 00 "},
    };
    for (const Case& c : cases) {
        CString text(std::string(c.length, 'x'));
        CArchive ar(CArchive::store);
        ar << text;
        std::string prefixHex = c.prefix;
        size_t prefixBytes = prefixHex.size() / 3;
        EXPECT_EQ(Hex(ar.StoredBytes().substr(0, prefixBytes)), prefixHex) << c.length;
        EXPECT_EQ(ar.StoredBytes().size(), prefixBytes + c.length);
        CArchive in(CArchive::load, ar.StoredBytes());
        CString back;
        in >> back;
        EXPECT_EQ(back.GetLength(), static_cast<int>(c.length));
        EXPECT_EQ(in.BytesLeft(), 0u);
    }
}

TEST(ArchiveStrings, ReadUtf16StringsAsUtf8) {
    // 0xFF 0xFFFE marks UTF-16; then the length in characters: "hé" and a
    // character outside the basic plane (U+1F600 as a surrogate pair).
    std::string bytes = Bytes({0xFF, 0xFE, 0xFF, 4, 'h', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE});
    CArchive in(CArchive::load, bytes);
    CString s;
    in >> s;
    EXPECT_EQ(s, "h\xC3\xA9\xF0\x9F\x98\x80");
    std::string lone = Bytes({0xFF, 0xFE, 0xFF, 1, 0x00, 0xD8});
    CArchive in2(CArchive::load, lone);
    in2 >> s;
    EXPECT_EQ(s, "\xEF\xBF\xBD") << "an unpaired surrogate becomes U+FFFD";
}

TEST(ArchiveStrings, ALengthPastTheEndFailsWithoutReading) {
    auto readString = [](CArchive& a) { CString s; a >> s; };
    EXPECT_EQ(CauseOf(Bytes({5, 'a', 'b'}), readString), CArchiveException::endOfFile);
    EXPECT_EQ(CauseOf(Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), readString), CArchiveException::endOfFile);
    EXPECT_EQ(CauseOf(Bytes({0xFF, 0xFE, 0xFF, 3, 'a', 0, 'b'}), readString), CArchiveException::endOfFile);
    EXPECT_EQ(CauseOf(Bytes({0xFF, 0x10}), readString), CArchiveException::endOfFile);
}

TEST(ArchiveCounts, UseSixteenBitsOrAMarkAndThirtyTwo) {
    CArchive ar(CArchive::store);
    ar.WriteCount(3);
    ar.WriteCount(65534);
    ar.WriteCount(65535);
    EXPECT_EQ(Hex(ar.StoredBytes()), "03 00 FE FF FF FF FF FF 00 00 ");
    CArchive in(CArchive::load, ar.StoredBytes());
    EXPECT_EQ(in.ReadCount(), 3u);
    EXPECT_EQ(CauseOf(Bytes({0xFF, 0xFF, 0x10, 0, 0, 0, 1, 2}), [](CArchive& a) { a.ReadCount(); }),
              CArchiveException::endOfFile)
        << "a count the bytes left cannot hold";
    EXPECT_EQ(CauseOf(Bytes({4, 0, 1, 2, 3, 4, 5, 6, 7}), [](CArchive& a) { a.ReadCount(2); }),
              CArchiveException::endOfFile);
    EXPECT_EQ(CauseOf(Bytes({4, 0, 1, 2, 3, 4, 5, 6, 7, 8}), [](CArchive& a) { a.ReadCount(2); }),
              CArchiveException::none);
}

TEST(ArchiveObjects, NumberClassesAndObjectsTogetherFromOne) {
    Record a("a", 1), b("b", 2);
    CArchive ar(CArchive::store);
    ar.WriteObject(&a);
    ar.WriteObject(&b);
    ar.WriteObject(&a);
    ar.WriteObject(nullptr);
    EXPECT_EQ(Hex(ar.StoredBytes()),
              "FF FF 03 00 06 00 52 65 63 6F 72 64 01 61 01 00 00 00 "  // class 1 "Record", schema 3; object 2
              "01 80 01 62 02 00 00 00 "                                // class 1 again; object 3
              "02 00 "                                                  // a reference to object 2
              "00 00 ");                                                // null

    CArchive in(CArchive::load, ar.StoredBytes());
    std::unique_ptr<CObject> first(in.ReadObject(RUNTIME_CLASS(Record)));
    std::unique_ptr<CObject> second(in.ReadObject(RUNTIME_CLASS(Record)));
    CObject* again = in.ReadObject(RUNTIME_CLASS(Record));
    EXPECT_EQ(in.ReadObject(RUNTIME_CLASS(Record)), nullptr);
    EXPECT_EQ(again, first.get()) << "a reference gives the object read before";
    EXPECT_EQ(static_cast<Record*>(second.get())->m_text, "b");
    EXPECT_EQ(static_cast<Record*>(second.get())->m_number, 2u);
}

TEST(ArchiveObjects, WriteBigNumbersAfterTheMark) {
    CArchive ar(CArchive::store);
    std::vector<std::unique_ptr<Record>> records;
    for (int i = 0; i < 0x7FFF; ++i) {
        records.push_back(std::make_unique<Record>("", i));
        ar.WriteObject(records.back().get());
    }
    size_t before = ar.StoredBytes().size();
    ar.WriteObject(records[0x7FFD].get());  // object number 0x7FFF (class 1, objects from 2)
    auto extra = std::make_unique<Record>("", 0);
    ar.WriteObject(extra.get());
    EXPECT_EQ(Hex(ar.StoredBytes().substr(before, 6)), "FF 7F FF 7F 00 00 ");
    EXPECT_EQ(Hex(ar.StoredBytes().substr(before + 6, 2)), "01 80 ");

    CArchive in(CArchive::load, ar.StoredBytes());
    std::vector<std::unique_ptr<CObject>> read;
    for (int i = 0; i < 0x7FFF; ++i) read.emplace_back(in.ReadObject(RUNTIME_CLASS(Record)));
    EXPECT_EQ(in.ReadObject(RUNTIME_CLASS(Record)), read[0x7FFD].get());
    read.emplace_back(in.ReadObject(RUNTIME_CLASS(Record)));
    EXPECT_EQ(in.BytesLeft(), 0u);
}

TEST(ArchiveObjects, MalformedTagsAndClassesFailWithTheirCause) {
    auto readRecord = [](CArchive& a) { delete a.ReadObject(RUNTIME_CLASS(Record)); };
    auto readAny = [](CArchive& a) {
        delete a.ReadObject(nullptr);
        delete a.ReadObject(nullptr);
    };
    const std::string recordClass = Bytes({0xFF, 0xFF, 3, 0, 6, 0, 'R', 'e', 'c', 'o', 'r', 'd'});
    const std::string recordData = Bytes({1, 'a', 1, 0, 0, 0});
    struct Case {
        const char* what;
        std::string bytes;
        std::function<void(CArchive&)> read;
        CArchiveException::Cause cause;
    } cases[] = {
        {"an unknown class", Bytes({0xFF, 0xFF, 0, 0, 3, 0, 'F', 'o', 'o'}), readRecord, CArchiveException::badClass},
        {"a class name of 64 characters", Bytes({0xFF, 0xFF, 3, 0, 64, 0}) + std::string(64, 'R'), readRecord,
         CArchiveException::badClass},
        {"another schema", Bytes({0xFF, 0xFF, 2, 0, 6, 0, 'R', 'e', 'c', 'o', 'r', 'd'}) + recordData, readRecord,
         CArchiveException::badSchema},
        {"an object of an unexpected class", recordClass + recordData,
         [](CArchive& a) { delete a.ReadObject(RUNTIME_CLASS(Nest)); }, CArchiveException::badClass},
        {"a class number never read", Bytes({0x01, 0x80}), readRecord, CArchiveException::badIndex},
        {"a class number that names an object", recordClass + recordData + Bytes({0x02, 0x80}), readAny,
         CArchiveException::badIndex},
        {"a reference that names a class", recordClass + recordData + Bytes({0x01, 0x00}), readAny,
         CArchiveException::badIndex},
        {"a reference past what was read", Bytes({0x09, 0x00}), readRecord, CArchiveException::badIndex},
        {"a big reference past what was read", Bytes({0xFF, 0x7F, 0x00, 0x00, 0x01, 0x00}), readRecord,
         CArchiveException::badIndex},
        {"a big class number of nothing", Bytes({0xFF, 0x7F, 0x05, 0x00, 0x00, 0x80}), readRecord,
         CArchiveException::badIndex},
        {"a reference where a new object is required", recordClass + recordData + Bytes({0x02, 0x00}),
         [](CArchive& a) {
             a.ReadNewObject(RUNTIME_CLASS(Record));
             a.ReadNewObject(RUNTIME_CLASS(Record));
         },
         CArchiveException::badIndex},
        {"a derived class is accepted", Bytes({0xFF, 0xFF, 1, 0, 7, 0, 'S', 'p', 'e', 'c', 'i', 'a', 'l'}) + recordData,
         readRecord, CArchiveException::none},
    };
    for (const Case& c : cases) EXPECT_EQ(CauseOf(c.bytes, c.read), c.cause) << c.what;
}

TEST(ArchiveObjects, EveryTruncationFailsCleanly) {
    Record a("some text", 7), b("more", 8);
    CArchive ar(CArchive::store);
    ar.WriteObject(&a);
    ar.WriteObject(&b);
    ar.WriteObject(&a);
    const std::string& all = ar.StoredBytes();
    for (size_t cut = 0; cut < all.size(); ++cut) {
        auto cause = CauseOf(all.substr(0, cut), [](CArchive& in) {
            std::unique_ptr<CObject> x(in.ReadObject(RUNTIME_CLASS(Record)));
            std::unique_ptr<CObject> y(in.ReadObject(RUNTIME_CLASS(Record)));
            in.ReadObject(RUNTIME_CLASS(Record));
        });
        EXPECT_EQ(cause, CArchiveException::endOfFile) << "cut at " << cut;
    }
}

TEST(ArchiveObjects, NestingDeeperThanTheLimitFails) {
    std::string bytes = Bytes({0xFF, 0xFF, 0, 0, 4, 0, 'N', 'e', 's', 't'});
    for (int i = 0; i < CArchive::kMaxObjectDepth + 5; ++i) bytes += Bytes({0x01, 0x80});
    bytes += Bytes({0, 0});
    EXPECT_EQ(CauseOf(bytes, [](CArchive& a) { delete a.ReadObject(RUNTIME_CLASS(Nest)); }),
              CArchiveException::genericException);
    // After a failed object nothing more is read.
    CArchive in(CArchive::load, bytes + Bytes({1, 2, 3, 4}));
    EXPECT_THROW(delete in.ReadObject(RUNTIME_CLASS(Nest)), CArchiveException);
    DWORD d = 0;
    EXPECT_THROW(in >> d, CArchiveException);
}

TEST(ArchiveModes, RefuseTheWrongDirection) {
    CArchive store(CArchive::store);
    DWORD d = 0;
    EXPECT_EQ(CauseOf("", [&](CArchive&) { store >> d; }), CArchiveException::writeOnly);
    EXPECT_EQ(CauseOf("abcd", [](CArchive& a) { a << static_cast<DWORD>(1); }), CArchiveException::readOnly);
}

TEST(ArchiveDates, StoreStatusAndValueAndRefuseUnknownStatuses) {
    COleDateTime date(2024, 3, 12, 14, 30, 0);
    date.SetStatus(COleDateTime::null);
    CArchive ar(CArchive::store);
    ar << date;
    EXPECT_EQ(Hex(ar.StoredBytes()), "02 00 00 00 55 55 55 55 73 26 E6 40 ");
    CArchive in(CArchive::load, ar.StoredBytes());
    COleDateTime back;
    in >> back;
    EXPECT_TRUE(back == date);

    auto readDate = [](CArchive& a) { COleDateTime d; a >> d; };
    std::string status3 = Bytes({3, 0, 0, 0}) + ar.StoredBytes().substr(4);
    EXPECT_EQ(CauseOf(status3, readDate), CArchiveException::genericException);
    double nan = std::nan("");
    std::string nanBytes = Bytes({0, 0, 0, 0}) + std::string(reinterpret_cast<const char*>(&nan), 8);
    CArchive in2(CArchive::load, nanBytes);
    in2 >> back;
    EXPECT_EQ(back.GetStatus(), COleDateTime::invalid);
    EXPECT_EQ(back.m_dt, 0.0);
}

TEST(ArchiveFiles, StoreThroughTheBufferAndLoadTheWholeFile) {
    Sandbox box;
    std::string path = box.file("cache.dat").string();
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::vector<std::unique_ptr<Record>> records;
    {
        CArchive ar(fd, CArchive::store, 16);
        ar.WriteCount(500);
        for (int i = 0; i < 500; ++i) {
            records.push_back(std::make_unique<Record>("record", i));
            ar.WriteObject(records.back().get());
        }
        ar.Close();
    }
    close(fd);
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    CArchive in(fd, CArchive::load, 4096, path.c_str());
    close(fd);
    DWORD n = in.ReadCount(2);
    ASSERT_EQ(n, 500u);
    for (DWORD i = 0; i < n; ++i) {
        auto r = in.ReadNewObject(RUNTIME_CLASS(Record));
        ASSERT_EQ(static_cast<Record*>(r.get())->m_number, i);
    }
    EXPECT_EQ(in.BytesLeft(), 0u);
    try {
        DWORD x;
        in >> x;
        ADD_FAILURE() << "read past the end";
    } catch (const CArchiveException& e) {
        EXPECT_EQ(e.m_cause, CArchiveException::endOfFile);
        EXPECT_EQ(e.m_strFileName, path.c_str());
    }
}

}  // namespace
