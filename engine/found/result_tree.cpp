#include "engine/found/result_tree.h"

#include <algorithm>
#include <mutex>

namespace velm {
namespace {

char16_t Fold(char16_t c) {
    if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
    return c;
}

bool TextBefore(const std::u16string& a, const std::u16string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char16_t x, char16_t y) { return Fold(x) < Fold(y); });
}

}  // namespace

void ResultTree::Clear() {
    std::unique_lock lock(mutex_);
    nodes_.clear();
    root_ = 0;
}

TreeItem ResultTree::InsertRoot(std::u16string text, int state) {
    std::unique_lock lock(mutex_);
    nodes_.clear();
    Node node;
    node.text = std::move(text);
    node.state = state;
    nodes_.push_back(std::move(node));
    root_ = 1;
    return root_;
}

TreeItem ResultTree::Root() const {
    std::shared_lock lock(mutex_);
    return root_;
}

const ResultTree::Node* ResultTree::Find(TreeItem item) const {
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
    Node* p = Find(parent);
    // Children are appended and put in text order when next read, so that
    // filling a folder of many thousands of children stays linear.
    p->children.push_back(item);
    p->childrenSorted = p->children.size() < 2;
    return item;
}

void ResultTree::SortChildren(Node& node) const {
    std::stable_sort(node.children.begin(), node.children.end(),
                     [this](TreeItem a, TreeItem b) { return TextBefore(nodes_[a - 1].text, nodes_[b - 1].text); });
    for (size_t i = 0; i < node.children.size(); ++i) nodes_[node.children[i] - 1].row = i;
    node.childrenSorted = true;
}

const ResultTree::Node* ResultTree::SortedNode(TreeItem item) const {
    {
        std::shared_lock lock(mutex_);
        const Node* node = Find(item);
        if (!node || node->childrenSorted) return node;
    }
    std::unique_lock lock(mutex_);
    Node& node = nodes_[item - 1];
    if (!node.childrenSorted) SortChildren(node);
    return &node;
}

size_t ResultTree::ChildCount(TreeItem item) const {
    std::shared_lock lock(mutex_);
    const Node* node = Find(item);
    return node ? node->children.size() : 0;
}

TreeItem ResultTree::ChildAt(TreeItem item, size_t row) const {
    SortedNode(item);
    std::shared_lock lock(mutex_);
    const Node* node = Find(item);
    return node && row < node->children.size() ? node->children[row] : 0;
}

size_t ResultTree::RowOf(TreeItem item) const {
    TreeItem parent = Parent(item);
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
    std::vector<TreeItem> pending{item};
    while (!pending.empty()) {
        Node* node = Find(pending.back());
        pending.pop_back();
        if (!node) continue;
        node->state = state;
        node->bold = state == TickTicked;
        pending.insert(pending.end(), node->children.begin(), node->children.end());
    }
}

size_t ResultTree::ItemCount() const {
    std::shared_lock lock(mutex_);
    return nodes_.size();
}

std::vector<std::u16string> ResultTree::PathTexts(TreeItem item) const {
    std::shared_lock lock(mutex_);
    std::vector<std::u16string> texts;
    // Parents always have smaller handles than their children, so this walk
    // ends even on a damaged tree.
    for (const Node* node = Find(item); node && item != root_; node = Find(item)) {
        texts.push_back(node->text);
        if (node->parent >= item) break;
        item = node->parent;
    }
    std::reverse(texts.begin(), texts.end());
    return texts;
}

std::u16string ResultTree::ItemPath(TreeItem item) const {
    std::u16string path;
    for (const std::u16string& text : PathTexts(item)) {
        if (!path.empty() && path.back() != u'\\') path += u'\\';
        path += text;
    }
    return path;
}

}  // namespace velm
