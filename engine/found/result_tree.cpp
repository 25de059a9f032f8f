/*
 * Keeps the result tree under one shared mutex: writers take it exclusively, readers shared. Nodes
 * sit in a flat vector where handle n is nodes_[n - 1], and since Insert appends a node only under
 * an existing parent, a parent's handle is always smaller than its children's. Children are
 * appended unsorted and put in case-folded text order the first time a reader needs that order;
 * the reader upgrades to the exclusive lock, and SortChildren also refreshes each child's row.
 * Paths are built by walking parent links up to the root, and Paths caches every path it makes so
 * that a child's path reuses its parent's as a prefix.
 */
#include "engine/found/result_tree.h"

#include <algorithm>
#include <mutex>

namespace velm {
namespace {

// Folds a-z and the units 0xE0 through 0xFE, except 0xF7, down by 32, so 0xE9 compares equal to
// 0xC9; every other unit is left as is.
char16_t Fold(char16_t c) {
    if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
    return c;
}

bool TextBefore(const std::u16string& a, const std::u16string& b) {
    // Compares unit by unit on folded values, and a text that is a prefix of another sorts first.
    // "abc" and "ABC" are therefore equivalent, and stable_sort keeps them in insertion order.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char16_t x, char16_t y) { return Fold(x) < Fold(y); });
}

}  // namespace

void ResultTree::Clear() {
    std::unique_lock lock(mutex_);
    nodes_.clear();
    // With nodes_ empty, Find rejects every handle, including the old root's.
    root_ = 0;
}

TreeItem ResultTree::InsertRoot(std::u16string text, int state) {
    std::unique_lock lock(mutex_);
    nodes_.clear();
    Node node;
    node.text = std::move(text);
    node.state = state;
    nodes_.push_back(std::move(node));
    // nodes_ was just cleared, so the root is always handle 1.
    root_ = 1;
    return root_;
}

TreeItem ResultTree::Root() const {
    std::shared_lock lock(mutex_);
    return root_;
}

const ResultTree::Node* ResultTree::Find(TreeItem item) const {
    // Handle 0 and any handle past the vector give null; with 3 nodes, handles 1 to 3 resolve and
    // 4 does not.
    return item >= 1 && item <= nodes_.size() ? &nodes_[item - 1] : nullptr;
}

ResultTree::Node* ResultTree::Find(TreeItem item) {
    return item >= 1 && item <= nodes_.size() ? &nodes_[item - 1] : nullptr;
}

TreeItem ResultTree::Insert(TreeItem parent, std::u16string text, std::optional<uint32_t> folderId, int state) {
    std::unique_lock lock(mutex_);
    if (!Find(parent)) return 0;
    Node node;
    node.text = std::move(text);
    node.parent = parent;
    node.folderId = folderId;
    node.state = state;
    nodes_.push_back(std::move(node));
    TreeItem item = static_cast<TreeItem>(nodes_.size());
    // Looked up again because push_back may have reallocated nodes_ and moved the parent.
    Node* p = Find(parent);
    // Children are appended and put in text order when next read, so that
    // filling a folder of many thousands of children stays linear.
    p->children.push_back(item);
    // Zero or one child is already in order; a second child marks the list unsorted even if it
    // happens to be in order.
    p->childrenSorted = p->children.size() < 2;
    return item;
}

void ResultTree::SortChildren(Node& node) const {
    std::stable_sort(node.children.begin(), node.children.end(),
                     [this](TreeItem a, TreeItem b) { return TextBefore(nodes_[a - 1].text, nodes_[b - 1].text); });
    // row is mutable, so a const reader can refresh it while sorting.
    for (size_t i = 0; i < node.children.size(); ++i) nodes_[node.children[i] - 1].row = i;
    node.childrenSorted = true;
}

const ResultTree::Node* ResultTree::SortedNode(TreeItem item) const {
    {
        std::shared_lock lock(mutex_);
        const Node* node = Find(item);
        // Returns at once, under the shared lock only, for an unknown item or an already sorted
        // one.
        if (!node || node->childrenSorted) return node;
    }
    std::unique_lock lock(mutex_);
    Node& node = nodes_[item - 1];
    // Checked again because another thread may have sorted the children between dropping the
    // shared lock and taking the exclusive one.
    if (!node.childrenSorted) SortChildren(node);
    return &node;
}

size_t ResultTree::ChildCount(TreeItem item) const {
    std::shared_lock lock(mutex_);
    const Node* node = Find(item);
    return node ? node->children.size() : 0;
}

TreeItem ResultTree::ChildAt(TreeItem item, size_t row) const {
    // Sorts first, then reads under a fresh shared lock; a row past the end gives 0.
    SortedNode(item);
    std::shared_lock lock(mutex_);
    const Node* node = Find(item);
    return node && row < node->children.size() ? node->children[row] : 0;
}

size_t ResultTree::RowOf(TreeItem item) const {
    TreeItem parent = Parent(item);
    // The root or an unknown item has no parent and gets row 0.
    if (!parent) return 0;
    SortedNode(parent);
    std::shared_lock lock(mutex_);
    const Node* node = Find(item);
    return node ? node->row : 0;
}

void ResultTree::SetText(TreeItem item, std::u16string text) {
    std::unique_lock lock(mutex_);
    Node* node = Find(item);
    if (!node) return;
    node->text = std::move(text);
    // Marks the parent unsorted so the next ordered read re-sorts the children; the siblings' row
    // values are stale until then.
    if (Node* parent = Find(node->parent)) parent->childrenSorted = parent->children.size() < 2;
}

bool ResultTree::Valid(TreeItem item) const {
    std::shared_lock lock(mutex_);
    return Find(item) != nullptr;
}

std::u16string ResultTree::Text(TreeItem item) const {
    std::shared_lock lock(mutex_);
    const Node* node = Find(item);
    return node ? node->text : std::u16string();
}

TreeItem ResultTree::Parent(TreeItem item) const {
    std::shared_lock lock(mutex_);
    const Node* node = Find(item);
    return node ? node->parent : 0;
}

std::vector<TreeItem> ResultTree::Children(TreeItem item) const {
    {
        std::shared_lock lock(mutex_);
        const Node* node = Find(item);
        if (!node) return {};
        if (node->childrenSorted) return node->children;
    }
    std::unique_lock lock(mutex_);
    Node& node = nodes_[item - 1];
    if (!node.childrenSorted) SortChildren(node);
    return node.children;
}

std::optional<uint32_t> ResultTree::FolderId(TreeItem item) const {
    std::shared_lock lock(mutex_);
    const Node* node = Find(item);
    return node ? node->folderId : std::nullopt;
}

TreeItem ResultTree::ItemOfFolder(uint32_t folderId) const {
    std::shared_lock lock(mutex_);
    // Scans every node in handle order, so with duplicate ids the lowest handle wins.
    for (size_t i = 0; i < nodes_.size(); ++i)
        if (nodes_[i].folderId == folderId) return static_cast<TreeItem>(i + 1);
    return 0;
}

int ResultTree::State(TreeItem item) const {
    std::shared_lock lock(mutex_);
    const Node* node = Find(item);
    return node ? node->state : TickNone;
}

void ResultTree::SetState(TreeItem item, int state) {
    std::unique_lock lock(mutex_);
    if (Node* node = Find(item)) node->state = state;
}

bool ResultTree::Bold(TreeItem item) const {
    std::shared_lock lock(mutex_);
    const Node* node = Find(item);
    return node && node->bold;
}

void ResultTree::SetBold(TreeItem item, bool bold) {
    std::unique_lock lock(mutex_);
    if (Node* node = Find(item)) node->bold = bold;
}

void ResultTree::SetSubtreeState(TreeItem item, int state) {
    std::unique_lock lock(mutex_);
    // Uses an explicit stack instead of recursion, so a deep tree cannot overflow the call stack;
    // children are reached whether or not they are sorted.
    std::vector<TreeItem> pending{item};
    while (!pending.empty()) {
        Node* node = Find(pending.back());
        pending.pop_back();
        if (!node) continue;
        node->state = state;
        // Unticking also clears bold.
        node->bold = state == TickTicked;
        pending.insert(pending.end(), node->children.begin(), node->children.end());
    }
}

size_t ResultTree::ItemCount() const {
    std::shared_lock lock(mutex_);
    return nodes_.size();
}

std::vector<const ResultTree::Node*> ResultTree::PathNodes(TreeItem item) const {
    std::vector<const Node*> nodes;
    // Parents always have smaller handles than their children, so this walk
    // ends even on a damaged tree.
    for (const Node* node = Find(item); node && item != root_; node = Find(item)) {
        nodes.push_back(node);
        // Stops at root_, so the root's text is never included; handle 0 or an unknown handle
        // gives an empty vector.
        if (node->parent >= item) break;
        item = node->parent;
    }
    return nodes;
}

char16_t* ResultTree::Paths::Room(size_t length) {
    // A path longer than a block gets a block of its own size; whatever was left in the previous
    // block is abandoned.
    constexpr size_t kBlock = 128 * 1024;
    if (length > freeLength_) {
        const size_t size = std::max(kBlock, length);
        // Units are left uninitialized because each is written before it is read. Blocks never
        // move, so earlier views stay valid.
        blocks_.push_back(std::make_unique_for_overwrite<char16_t[]>(size));
        free_ = blocks_.back().get();
        freeLength_ = size;
    }
    char16_t* room = free_;
    free_ += length;
    freeLength_ -= length;
    return room;
}

std::u16string_view ResultTree::Paths::Of(TreeItem item) {
    // made_ belongs to this object, so checking the cache needs no lock on the tree.
    if (item < made_.size() && made_[item].data()) return made_[item];
    std::shared_lock lock(tree_.mutex_);
    // Sized to cover every current handle, from 0 through nodes_.size().
    if (made_.size() < tree_.nodes_.size() + 1) made_.resize(tree_.nodes_.size() + 1);
    // The walk of PathNodes up to the first item whose path was made: from
    // there on it is that item's walk, which depends on nothing before it.
    std::vector<std::pair<TreeItem, const Node*>> below;
    std::u16string_view base;
    TreeItem at = item;
    for (const Node* node = tree_.Find(at); node && at != tree_.root_; node = tree_.Find(at)) {
        if (made_[at].data()) {
            base = made_[at];
            break;
        }
        below.push_back({at, node});
        if (node->parent >= at) break;
        at = node->parent;
    }
    // ItemPath's joins, the first of them onto the path made before.
    for (auto b = below.rbegin(); b != below.rend(); ++b) {
        const std::u16string& name = b->second->text;
        // Inserts a separator only between a non-empty base and a name, and only when the base
        // does not already end in "\": base "C:\" and name "Windows" give length 3 + 0 + 7 = 10.
        const bool separate = !base.empty() && base.back() != u'\\';
        const size_t length = base.size() + (separate ? 1 : 0) + name.size();
        // Asks for at least one unit so that even an empty path gets a non-null data(), which
        // marks it as made.
        char16_t* path = Room(std::max<size_t>(length, 1));
        std::copy(base.begin(), base.end(), path);
        if (separate) path[base.size()] = u'\\';
        std::copy(name.begin(), name.end(), path + length - name.size());
        base = made_[b->first] = std::u16string_view(path, length);
    }
    // below is empty only for the root or an unknown item, and then base is the default empty
    // view.
    return below.empty() ? base : made_[item];
}

std::vector<std::u16string> ResultTree::PathTexts(TreeItem item) const {
    std::shared_lock lock(mutex_);
    const std::vector<const Node*> nodes = PathNodes(item);
    std::vector<std::u16string> texts;
    texts.reserve(nodes.size());
    // PathNodes lists the item first, so it is read in reverse to put the outermost text first.
    for (auto node = nodes.rbegin(); node != nodes.rend(); ++node) texts.push_back((*node)->text);
    return texts;
}

std::u16string ResultTree::ItemPath(TreeItem item) const {
    std::shared_lock lock(mutex_);
    const std::vector<const Node*> nodes = PathNodes(item);
    size_t length = 0;
    // The extra unit per node leaves room for the separators.
    for (const Node* node : nodes) length += node->text.size() + 1;
    std::u16string path;
    path.reserve(length);
    for (auto node = nodes.rbegin(); node != nodes.rend(); ++node) {
        // Uses the same separator rule as Paths::Of, so both give the same text.
        if (!path.empty() && path.back() != u'\\') path += u'\\';
        path += (*node)->text;
    }
    return path;
}

}  // namespace velm
