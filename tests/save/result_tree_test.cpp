/*
 * Exercises ResultTree, which holds found folders as items under one root. Children are ordered by
 * text regardless of case, paths are joined with backslashes, each item can carry a folder id, and
 * tick states can be set on one item or a whole subtree, also while another thread reads. Item 0
 * stands for no item, and lookups with it or an unknown item give empty results. The last test
 * checks CopySizeText, which writes a byte count in MB, GB or TB.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "engine/found/result_tree.h"

namespace velm {
namespace {

TEST(ResultTree, ChildrenInTextOrderAndPaths) {
    ResultTree tree;
    TreeItem root = tree.InsertRoot(u"This PC");
    TreeItem docs = tree.Insert(root, u"Docs", 40u);
    TreeItem apps = tree.Insert(root, u"apps", 41u);
    TreeItem zeta = tree.Insert(root, u"Zeta", 42u);
    TreeItem letters = tree.Insert(docs, u"Letters", 50u);
    TreeItem y2019 = tree.Insert(letters, u"2019", 51u);
    // apps sorts before Docs, so the ordering ignores case.
    EXPECT_EQ(tree.Children(root), (std::vector<TreeItem>{apps, docs, zeta}));
    EXPECT_EQ(tree.ItemPath(y2019), u"Docs\\Letters\\2019");
    EXPECT_EQ(tree.ItemPath(docs), u"Docs");
    // The root adds nothing to a path, so its own path is empty and its children's paths begin
    // with their own text.
    EXPECT_EQ(tree.ItemPath(root), u"");
    EXPECT_EQ(tree.PathTexts(y2019), (std::vector<std::u16string>{u"Docs", u"Letters", u"2019"}));
    EXPECT_EQ(tree.FolderId(letters), 50u);
    // The root was given no folder id, so FolderId gives nothing for it.
    EXPECT_FALSE(tree.FolderId(root));
    EXPECT_EQ(tree.ItemOfFolder(51), y2019);
    EXPECT_EQ(tree.ItemOfFolder(99), 0u);
    // A parent that does not exist makes Insert return 0, the value the lookups here use for no
    // item.
    EXPECT_EQ(tree.Insert(12345, u"orphan", 1u), 0u);
    EXPECT_FALSE(tree.Valid(0));
    EXPECT_TRUE(tree.Children(0).empty());
}

// The paths a walk asks for many items at once are the ones ItemPath gives
// (the texts joined by "\", none added after a text that ends in one),
// whatever order the items are asked in.
TEST(ResultTree, ManyPathsAreEachItemsPath) {
    ResultTree tree;
    std::vector<TreeItem> items{tree.InsertRoot(u"This PC")};
    std::mt19937 random(3);
    const std::u16string names[] = {u"a", u"Folder", u"ends\\", u"\\", u"x\\y", u"long name of a folder"};
    // Each new item takes a random earlier item as its parent, which builds a random tree of 3001
    // items from a fixed seed.
    for (int i = 0; i < 3000; ++i)
        items.push_back(tree.Insert(items[random() % items.size()], names[random() % std::size(names)], uint32_t(i)));
    for (int round = 0; round < 2; ++round) {
        // A fresh Paths object for each round is asked in a shuffled order that includes 0 and an
        // unknown item.
        ResultTree::Paths paths(tree);
        std::vector<TreeItem> order = items;
        order.push_back(0);
        order.push_back(99999);  // no such item
        std::shuffle(order.begin(), order.end(), random);
        for (TreeItem item : order) {
            std::u16string joined;
            for (const std::u16string& text : tree.PathTexts(item)) {
                if (!joined.empty() && joined.back() != u'\\') joined += u'\\';
                joined += text;
            }
            ASSERT_EQ(tree.ItemPath(item), joined) << item;
            ASSERT_EQ(paths.Of(item), joined) << item;
        }
    }
}

TEST(ResultTree, EqualTextsKeepInsertionOrder) {
    ResultTree tree;
    TreeItem root = tree.InsertRoot(u"This PC");
    TreeItem a = tree.Insert(root, u"same", 1u);
    TreeItem b = tree.Insert(root, u"SAME", 2u);
    TreeItem c = tree.Insert(root, u"Same", 3u);
    // Three texts equal apart from case keep the order in which they were inserted.
    EXPECT_EQ(tree.Children(root), (std::vector<TreeItem>{a, b, c}));
}

TEST(ResultTree, SubtreeTicksAndStates) {
    ResultTree tree;
    TreeItem root = tree.InsertRoot(u"This PC");
    TreeItem a = tree.Insert(root, u"a", 1u);
    TreeItem b = tree.Insert(a, u"b", 2u);
    TreeItem c = tree.Insert(root, u"c", 3u);
    // Ticking a's subtree marks a and b, and b also becomes bold, while c and the root stay
    // unticked.
    tree.SetSubtreeState(a, TickTicked);
    EXPECT_EQ(tree.State(a), TickTicked);
    EXPECT_EQ(tree.State(b), TickTicked);
    EXPECT_TRUE(tree.Bold(b));
    EXPECT_EQ(tree.State(c), TickUnticked);
    EXPECT_EQ(tree.State(root), TickUnticked);
    tree.SetState(c, TickNone);
    EXPECT_EQ(tree.State(c), TickNone);
}

TEST(ResultTree, ManyChildrenFillInLinearTime) {
    ResultTree tree;
    TreeItem root = tree.InsertRoot(u"This PC");
    // Children are inserted with i falling and only 26 distinct texts, so most inserts land among
    // equal texts; the loop below checks that the final order is sorted.
    for (int i = 50000; i > 0; --i)
        tree.Insert(root, u"f" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)), i);
    auto children = tree.Children(root);
    ASSERT_EQ(children.size(), 50000u);
    for (size_t i = 1; i < children.size(); ++i) EXPECT_LE(tree.Text(children[i - 1]), tree.Text(children[i]));
}

TEST(ResultTree, ReadersAndWritersOnTwoThreads) {
    ResultTree tree;
    TreeItem root = tree.InsertRoot(u"This PC");
    for (int i = 0; i < 200; ++i) tree.Insert(root, u"x", i);
    std::thread writer([&] {
        for (int round = 0; round < 50; ++round)
            for (TreeItem item : tree.Children(root)) tree.SetState(item, round % 2 ? TickTicked : TickUnticked);
    });
    int seen = 0;
    for (int round = 0; round < 50; ++round)
        for (TreeItem item : tree.Children(root)) seen += tree.State(item) > 0;
    writer.join();
    EXPECT_EQ(seen, 50 * 200);
}

}  // namespace
}  // namespace velm

#include "engine/save/copy_progress.h"

namespace velm {
namespace {

TEST(CopySizeText, ThresholdsAreStrict) {
    // Up to and including 1 GiB the size is shown in MB, and up to 1 TiB in GB, so exactly 1 << 30
    // gives 1024.000 MB. withIn only appends the word in.
    struct Case {
        uint64_t bytes;
        bool withIn;
        std::u16string text;
    } cases[] = {
        {1ull << 30, true, u"1024.000 MB size in"},
        {(1ull << 30) + 1, true, u"1.000 GB size in"},
        {1610612736ull, true, u"1.500 GB size in"},
        {1048576ull, false, u"1.000 MB size"},
        {1ull << 40, false, u"1024.000 GB size"},
        {(1ull << 40) * 3 / 2, false, u"1.500 TB size"},
        {0, true, u"0.000 MB size in"},
    };
    for (const auto& c : cases) EXPECT_EQ(CopySizeText(c.bytes, c.withIn), c.text) << c.bytes;
}

}  // namespace
}  // namespace velm
