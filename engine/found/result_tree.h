#pragma once
// The result page's folder tree as plain data: item texts, tick states, bold
// marks and children, each folder item mapped to the id of its folder record.
// The result page's model shows it; the save walk and the size evaluation
// read it on their worker threads while the page may read it too, so every
// access is guarded.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velm {

// An item handle; 0 is no item (and, for the walks, the root).
using TreeItem = uint32_t;

// State images of an item: 1 unticked, 2 ticked; 0 shows no box.
enum TickState : int { TickNone = 0, TickUnticked = 1, TickTicked = 2 };

class ResultTree {
public:
    ResultTree() = default;
    ResultTree(const ResultTree&) = delete;
    ResultTree& operator=(const ResultTree&) = delete;

    void Clear();
    // The root item ("This PC" on the result page); replaces any tree.
    TreeItem InsertRoot(std::u16string text, int state = TickUnticked);
    TreeItem Root() const;
    // A child of parent, kept in text order (case ignored; equal texts in
    // insertion order). folderId is the own id of the folder record it shows.
    TreeItem Insert(TreeItem parent, std::u16string text, std::optional<uint32_t> folderId, int state = TickUnticked);

    bool Valid(TreeItem item) const;
    std::u16string Text(TreeItem item) const;
    TreeItem Parent(TreeItem item) const;
    std::vector<TreeItem> Children(TreeItem item) const;
    // Without copying the children: their count, the row-th (in text order,
    // 0 when out of range) and an item's row below its parent.
    size_t ChildCount(TreeItem item) const;
    TreeItem ChildAt(TreeItem item, size_t row) const;
    size_t RowOf(TreeItem item) const;
    // A new text (a rename); the item moves to its place among its siblings.
    void SetText(TreeItem item, std::u16string text);
    std::optional<uint32_t> FolderId(TreeItem item) const;
    // The first item mapped to folderId (0 when none).
    TreeItem ItemOfFolder(uint32_t folderId) const;
    int State(TreeItem item) const;
    void SetState(TreeItem item, int state);
    bool Bold(TreeItem item) const;
    void SetBold(TreeItem item, bool bold);
    // The item and every item below it get state (and bold when ticked).
    void SetSubtreeState(TreeItem item, int state);
    size_t ItemCount() const;

    // The texts of the item and its ancestors below the root, outermost
    // first (the root gives none).
    std::vector<std::u16string> PathTexts(TreeItem item) const;
    // Those texts joined by "\", as the page shows an item's path.
    std::u16string ItemPath(TreeItem item) const;

    // ItemPath of many items, for a walk that shows the paths of thousands
    // of folders: each path is made once, from its parent's when that was
    // made before, into blocks of text that stay where they are.
    class Paths {
    public:
        explicit Paths(const ResultTree& tree) : tree_(tree) {}
        // The item's path, readable while this object lives.
        std::u16string_view Of(TreeItem item);

    private:
        // Room for length more units, where the next path goes.
        char16_t* Room(size_t length);
        const ResultTree& tree_;
        std::vector<std::unique_ptr<char16_t[]>> blocks_;
        char16_t* free_ = nullptr;  // the unused end of the last block
        size_t freeLength_ = 0;
        std::vector<std::u16string_view> made_;  // by item; data() null: not made yet
    };

    // What the size evaluation counted and the save is expected to copy.
    std::atomic<int> selectedFileCount{0};
    std::atomic<uint64_t> selectedByteTotal{0};

private:
    struct Node {
        std::u16string text;
        TreeItem parent = 0;
        std::optional<uint32_t> folderId;
        int state = TickUnticked;
        bool bold = false;
        bool childrenSorted = true;
        std::vector<TreeItem> children;
        mutable size_t row = 0;  // place below the parent, valid while the parent is sorted
    };
    const Node* Find(TreeItem item) const;
    Node* Find(TreeItem item);
    // The nodes of PathTexts, the item's first (the lock held).
    std::vector<const Node*> PathNodes(TreeItem item) const;
    void SortChildren(Node& node) const;
    // The node with its children in text order (sorted now when needed).
    const Node* SortedNode(TreeItem item) const;

    mutable std::shared_mutex mutex_;
    mutable std::vector<Node> nodes_;  // item n is nodes_[n - 1]
    TreeItem root_ = 0;
};

}  // namespace velm
