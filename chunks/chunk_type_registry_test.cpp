/*
 * Checks the registry through its static functions and through real chunk classes: identity of
 * type nodes, the ancestor walk, factory lookup and behaviour after release. The tests share one
 * process-wide registry whose entries cannot be removed singly, so they use tags of their own for
 * registrations and look nodes up by find-or-create, which makes them independent of run order.
 * Release is exercised only in a child process, since it cannot be undone.
 */
#include "chunks/chunk_type_registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "chunks/chunk.h"
#include "chunks/chunk_document.h"
#include "chunks/multi_stream_chunk.h"
#include "shell/file_chunk.h"

namespace {

constexpr FourCC kEarly = makeFourCC("EARL");
constexpr FourCC kShadowed = makeFourCC("SHDW");
constexpr FourCC kNullFactory = makeFourCC("NULF");

// Carries a number in its tuning value, so a test can tell which factory built the chunk it
// received.
class MarkedChunk : public Chunk {
 public:
  explicit MarkedChunk(int32_t mark) { setTuning(mark); }
};

Chunk* makeEarly() { return new (std::nothrow) MarkedChunk(7); }
Chunk* makeFirst() { return new (std::nothrow) MarkedChunk(1); }
Chunk* makeSecond() { return new (std::nothrow) MarkedChunk(2); }
// A valid factory pointer whose call yields null, unlike a tag that has no entry at all.
Chunk* makeNothing() { return nullptr; }

// Runs during static initialisation, in whatever order the linker put this module among the library's.
const bool earlyRegistered = ChunkTypeRegistry::registerFactory(kEarly, &makeEarly);

TEST(ChunkTypeRegistryTypes, RootIsCreatedOnceAndIsTheContainerType) {
  ChunkType* root = ChunkTypeRegistry::typeOf(nullptr, Tags::Container);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root, ChunkTypeRegistry::typeOf(nullptr, Tags::Container));
  // Ties the keyed lookup to root(), which simply returns the head of the list.
  EXPECT_EQ(root, ChunkTypeRegistry::root());
  EXPECT_EQ(root->parent, nullptr);
  EXPECT_EQ(root->tag, Tags::Container);
  // A chunk made directly, without a factory, must share the same node and not get one of its own.
  Chunk plain;
  EXPECT_EQ(plain.chunkType(), root);
  EXPECT_EQ(plain.tag(), Tags::Container);
}

TEST(ChunkTypeRegistryTypes, NodesAreKeyedByParentAndTag) {
  ChunkType* root = ChunkTypeRegistry::root();
  ChunkType* multi = ChunkTypeRegistry::typeOf(root, Tags::MultiStream);
  ASSERT_NE(multi, nullptr);
  EXPECT_EQ(multi, ChunkTypeRegistry::typeOf(root, Tags::MultiStream));
  EXPECT_EQ(multi->parent, root);

  ChunkType* file = ChunkTypeRegistry::typeOf(root, Tags::File);
  // Same tag, different parent: a lookup by tag alone would return `multi` here.
  ChunkType* multiUnderFile = ChunkTypeRegistry::typeOf(file, Tags::MultiStream);
  EXPECT_NE(multiUnderFile, multi);
  EXPECT_EQ(multiUnderFile->tag, Tags::MultiStream);
  EXPECT_EQ(multiUnderFile->parent, file);

  // The classes of the library find the same nodes.
  MultiStreamChunk stream;
  EXPECT_EQ(stream.chunkType(), multi);
  FileChunk member;
  EXPECT_EQ(member.chunkType(), file);
  ChunkDocument document;
  EXPECT_EQ(document.chunkType(), ChunkTypeRegistry::typeOf(root, Tags::Document));
}

TEST(ChunkTypeRegistryTypes, IsAFollowsTheParentChain) {
  ChunkType* root = ChunkTypeRegistry::root();
  ChunkType* multi = ChunkTypeRegistry::typeOf(root, Tags::MultiStream);
  // Gives a chain of three, deeper to multi to root, so the container check on `deeper` has to
  // climb two links.
  ChunkType* deeper = ChunkTypeRegistry::typeOf(multi, makeFourCC("DEEP"));
  struct Case {
    const ChunkType* type;
    FourCC tag;
    bool expected;
  } cases[] = {
      {multi, Tags::Container, true},  {multi, Tags::MultiStream, true}, {multi, Tags::File, false},
      {deeper, Tags::Container, true}, {deeper, Tags::MultiStream, true}, {deeper, Tags::File, false},
      {root, Tags::Container, true},   {root, Tags::MultiStream, false},  {nullptr, Tags::Container, false},
      {nullptr, 0, false},             {nullptr, Tags::File, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChunkTypeRegistry::isA(c.type, c.tag), c.expected)
        << "type " << (c.type ? c.type->tag : 0) << " tag " << c.tag;
  }
  EXPECT_EQ(ChunkTypeRegistry::tagOf(nullptr), 0u);
  EXPECT_EQ(ChunkTypeRegistry::tagOf(deeper), makeFourCC("DEEP"));
}

TEST(ChunkTypeRegistryFactories, RegistrationsFromStaticInitialisersSurvive) {
  EXPECT_TRUE(earlyRegistered);
  // The value 7 shows that the entry added before main() is still in the list and leads to
  // makeEarly.
  Chunk* early = ChunkTypeRegistry::create(kEarly);
  ASSERT_NE(early, nullptr);
  EXPECT_EQ(early->tuningValue(), 7);
  delete early;

  // The library's own registrations, made from the static initialisers of its modules.
  Chunk* file = ChunkTypeRegistry::create(Tags::File);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->isA(Tags::File));
  EXPECT_EQ(file->packingType(), 1);
  delete file;
  Chunk* multi = ChunkTypeRegistry::create(Tags::MultiStream);
  ASSERT_NE(multi, nullptr);
  EXPECT_EQ(multi->tag(), Tags::MultiStream);
  EXPECT_EQ(multi->packingType(), 1);
  EXPECT_EQ(multi->tuningValue(), 100);
  delete multi;
}

TEST(ChunkTypeRegistryFactories, LaterRegistrationShadowsEarlier) {
  ASSERT_TRUE(ChunkTypeRegistry::registerFactory(kShadowed, &makeFirst));
  // Created before the second registration, so the value 1 proves the first factory worked until
  // it was shadowed. A repeated run in the same process also passes, because makeFirst is then
  // prepended again.
  Chunk* first = ChunkTypeRegistry::create(kShadowed);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->tuningValue(), 1);
  delete first;

  // The older entry stays in the list; the new one is merely found first, so the mark changes from
  // 1 to 2.
  ASSERT_TRUE(ChunkTypeRegistry::registerFactory(kShadowed, &makeSecond));
  Chunk* second = ChunkTypeRegistry::create(kShadowed);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->tuningValue(), 2);
  delete second;
}

TEST(ChunkTypeRegistryFactories, TagsWithoutAFactoryCreateNothing) {
  ASSERT_TRUE(ChunkTypeRegistry::registerFactory(kNullFactory, &makeNothing));
  // Two ways to get null: kNullFactory has an entry whose factory is called and returns null,
  // while the other tags match no entry. Having a type node, as the container tag does, does not
  // make a tag creatable.
  for (FourCC tag : {Tags::Document, Tags::Container, makeFourCC("NONE"), kNullFactory, FourCC{0}}) {
    EXPECT_EQ(ChunkTypeRegistry::create(tag), nullptr) << tag;
  }
  EXPECT_FALSE(ChunkTypeRegistry::hasFactory(Tags::Document));
  EXPECT_TRUE(ChunkTypeRegistry::hasFactory(Tags::File));
  EXPECT_TRUE(ChunkTypeRegistry::hasFactory(Tags::MultiStream));
}

// After the exit-time release nothing reaches the freed lists: queries answer null or false.
TEST(ChunkTypeRegistryDeathTest, NothingIsUsedAfterRelease) {
  // In this style the child runs the test binary afresh, static registrations included, so
  // releasing there leaves the parent's registry intact for other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // `root` is taken before the release and dangles afterwards, so isA and tagOf must answer from
  // the flag without reading it. The second release() checks that repeating it is harmless, and
  // std::exit then runs the exit handler for a third call. One failed condition turns the exit
  // code into 1.
  EXPECT_EXIT(
      {
        ChunkType* root = ChunkTypeRegistry::root();
        ChunkTypeRegistry::release();
        bool ok = ChunkTypeRegistry::isReleased() && ChunkTypeRegistry::create(Tags::File) == nullptr &&
                  ChunkTypeRegistry::typeOf(nullptr, Tags::Container) == nullptr &&
                  !ChunkTypeRegistry::registerFactory(kEarly, &makeEarly) &&
                  !ChunkTypeRegistry::isA(root, Tags::Container) && ChunkTypeRegistry::tagOf(root) == 0 &&
                  ChunkTypeRegistry::root() == nullptr && !ChunkTypeRegistry::hasFactory(Tags::File);
        ChunkTypeRegistry::release();
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
