#include "catalogue/CatalogueChanges.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "catalogue/Catalogue.h"
#include "catalogue/RecordText.h"
#include "model/TreeModel.h"
#include "platform/FileSystem.h"
#include "platform/ProfileFile.h"

namespace Catalogue {
namespace {

constexpr char kEntryKey[] = "test";

// Names come from single lines of the file, so a line break cannot occur in them and
// keeps the parts of a key apart.
Text PlaceKey(const CatalogueItem& item) {
    Text key;
    for (const Text& category : item.categories) key += category + '\n';
    return key + item.name;
}

Text LinkOfValue(const Text& value) { return Text(RecordLink(value, FindRecordSeparators(value))); }

CatalogueChange ChangeOf(ChangeKind kind, const CatalogueItem* before, const CatalogueItem* after) {
    const CatalogueItem& item = after ? *after : *before;
    CatalogueChange change;
    change.kind = kind;
    change.categories = item.categories;
    change.name = item.name;
    if (before) change.oldLink = before->link;
    if (after) {
        change.newLink = after->link;
        change.index = after->index;
    }
    return change;
}

// Items at one place that found no equal (name and link) on the other side, in catalogue order.
struct Unmatched {
    std::vector<const CatalogueItem*> before;
    std::vector<const CatalogueItem*> after;
};

Text Number(std::size_t n) { return std::to_string(n); }

}  // namespace

std::vector<std::int32_t> CatalogueChanges::NewItems() const {
    std::vector<std::int32_t> items;
    for (const CatalogueChange& change : added) items.push_back(change.index);
    for (const CatalogueChange& change : relinked) items.push_back(change.index);
    std::sort(items.begin(), items.end());
    return items;
}

std::vector<CatalogueItem> CatalogueItemsOf(const Platform::ProfileFile& file) {
    // The tree the online tree would be, so parents and damaged entries are read exactly
    // as there. Every entry adds one item, in entry order; an entry whose parent already
    // has later items lands before them in the tree's order, so entry k need not be item
    // k: the items are noted as they are added, and their tree indices read at the end.
    class Additions : public Model::TreeModelObserver {
    public:
        explicit Additions(const Model::TreeModel& tree) : tree_(tree) {}
        std::vector<const Model::TreeModel::Item*> items;
        void ItemAdded(std::int32_t, std::int32_t index) override { items.push_back(tree_.ItemAt(index)); }
        void ItemAboutToBeDeleted(std::int32_t, std::int32_t) override {}
        void ItemDeleted(std::int32_t, std::int32_t) override {}
        void ItemTextChanged(std::int32_t) override {}
        void ItemExpanded(std::int32_t) override {}
        void ItemsAboutToBeCleared() override {}
        void ItemsCleared() override {}

    private:
        const Model::TreeModel& tree_;
    };
    Model::TreeModel tree;
    Additions additions(tree);
    tree.SetObserver(&additions);
    ShareLinkList links;
    FillFromProfile(file, tree, links);
    tree.SetObserver(nullptr);

    std::vector<CatalogueItem> items;
    items.reserve(additions.items.size());
    for (std::size_t k = 0; k < additions.items.size(); ++k) {
        const Model::TreeModel::Item* node = additions.items[k];
        CatalogueItem item;
        item.index = node->index;
        item.name = node->text;
        // The entry's own link: what its author gave this item, whether or not the
        // catalogue's links line up with its items.
        item.link = LinkOfValue(file.String(std::to_string(k), kEntryKey));
        for (const Model::TreeModel::Item* up = node->parent; up; up = up->parent) item.categories.push_back(up->text);
        std::reverse(item.categories.begin(), item.categories.end());
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<CatalogueItem> ReadCatalogueItems(const Text& path) {
    Platform::ProfileFile file;
    if (!Platform::FileExists(path) || !file.Load(path)) return {};
    return CatalogueItemsOf(file);
}

CatalogueChanges CompareCatalogues(const std::vector<CatalogueItem>& before, const std::vector<CatalogueItem>& after) {
    // First every item that stands with the same name and link at the same place on both
    // sides; duplicates pair up one to one.
    std::unordered_map<Text, std::vector<const CatalogueItem*>> beforeByPair;
    for (const CatalogueItem& item : before) beforeByPair[PlaceKey(item) + '\n' + item.link].push_back(&item);
    std::unordered_map<Text, std::size_t> pairsTaken;
    std::unordered_map<Text, Unmatched> unmatched;
    std::vector<Text> places;  // in the order first met, for a stable result
    const auto placeOf = [&](const Text& key) -> Unmatched& {
        auto [it, inserted] = unmatched.try_emplace(key);
        if (inserted) places.push_back(key);
        return it->second;
    };
    for (const CatalogueItem& item : after) {
        const Text place = PlaceKey(item);
        const Text pair = place + '\n' + item.link;
        const auto found = beforeByPair.find(pair);
        std::size_t& taken = pairsTaken[pair];
        if (found != beforeByPair.end() && taken < found->second.size()) {
            ++taken;
            continue;
        }
        placeOf(place).after.push_back(&item);
    }
    for (const auto& [pair, items] : beforeByPair) {
        const std::size_t taken = pairsTaken.count(pair) ? pairsTaken.at(pair) : 0;
        for (std::size_t i = taken; i < items.size(); ++i) placeOf(PlaceKey(*items[i])).before.push_back(items[i]);
    }

    // What is left at one place on both sides is the same item with another link.
    CatalogueChanges changes;
    for (const Text& place : places) {
        Unmatched& left = unmatched.at(place);
        std::sort(left.before.begin(), left.before.end(),
                  [](const CatalogueItem* a, const CatalogueItem* b) { return a->index < b->index; });
        const std::size_t paired = std::min(left.before.size(), left.after.size());
        for (std::size_t i = 0; i < paired; ++i)
            changes.relinked.push_back(ChangeOf(ChangeKind::Relinked, left.before[i], left.after[i]));
        for (std::size_t i = paired; i < left.after.size(); ++i)
            changes.added.push_back(ChangeOf(ChangeKind::Added, nullptr, left.after[i]));
    }
    const auto byNewIndex = [](const CatalogueChange& a, const CatalogueChange& b) { return a.index < b.index; };
    std::sort(changes.added.begin(), changes.added.end(), byNewIndex);
    std::sort(changes.relinked.begin(), changes.relinked.end(), byNewIndex);
    // Removed items in the old catalogue's order.
    std::vector<std::pair<std::int32_t, CatalogueChange>> removed;
    for (const Text& place : places) {
        const Unmatched& left = unmatched.at(place);
        for (std::size_t i = std::min(left.before.size(), left.after.size()); i < left.before.size(); ++i)
            removed.emplace_back(left.before[i]->index, ChangeOf(ChangeKind::Removed, left.before[i], nullptr));
    }
    std::sort(removed.begin(), removed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [index, change] : removed) changes.removed.push_back(std::move(change));
    return changes;
}

Text ChangeSummary(const CatalogueChanges& changes) {
    // "新增 N 项，移除 M 项，链接变更 K 项"
    return Text("\xD0\xC2\xD4\xF6 ") + Number(changes.added.size()) + " \xCF\xEE\xA3\xAC\xD2\xC6\xB3\xFD " +
           Number(changes.removed.size()) + " \xCF\xEE\xA3\xAC\xC1\xB4\xBD\xD3\xB1\xE4\xB8\xFC " +
           Number(changes.relinked.size()) + " \xCF\xEE";
}

Text PreviousCataloguePath(const Text& runDirectory) { return CataloguePath(runDirectory) + ".prev"; }

bool InstallCatalogue(const Text& newPath, const Text& runDirectory) {
    const Text current = CataloguePath(runDirectory);
    const Text previous = PreviousCataloguePath(runDirectory);
    Bytes replaced;
    const bool kept = Platform::FileExists(current) && Platform::ReadWholeFile(current, replaced) &&
                      Platform::WriteFileAtomically(previous, replaced);
    if (!kept && Platform::FileExists(previous)) Platform::DeleteFile(previous);
    return Platform::ReplaceFile(newPath, current);
}

CatalogueChanges LastRefreshChanges(const Text& runDirectory) {
    const Text previous = PreviousCataloguePath(runDirectory);
    if (!Platform::FileExists(previous)) return {};
    return CompareCatalogues(ReadCatalogueItems(previous), ReadCatalogueItems(CataloguePath(runDirectory)));
}

CatalogueChanges LastRefreshChanges(const Text& runDirectory, const Platform::ProfileFile& current) {
    const Text previous = PreviousCataloguePath(runDirectory);
    if (!Platform::FileExists(previous)) return {};
    return CompareCatalogues(ReadCatalogueItems(previous), CatalogueItemsOf(current));
}

}  // namespace Catalogue
