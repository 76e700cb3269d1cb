/*
 * Builds a curl_slist line by line and frees it with the object; a moved-from list holds nothing.
 */
#include "net/HeaderList.h"

#include <utility>

namespace Net {

HeaderList::HeaderList(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) Add(line);
}

HeaderList::~HeaderList() { curl_slist_free_all(list_); }

HeaderList::HeaderList(HeaderList&& other) noexcept : list_(std::exchange(other.list_, nullptr)) {}

HeaderList& HeaderList::operator=(HeaderList&& other) noexcept {
    if (this != &other) {
        curl_slist_free_all(list_);
        list_ = std::exchange(other.list_, nullptr);
    }
    return *this;
}

bool HeaderList::Add(const std::string& line) {
    // curl_slist_append returns null on failure without freeing the old list, so list_ is replaced
    // only on success.
    curl_slist* grown = curl_slist_append(list_, line.c_str());
    if (!grown) return false;
    list_ = grown;
    return true;
}

std::vector<std::string> HeaderList::Lines() const {
    std::vector<std::string> lines;
    // Copies each line out in the order it was added.
    for (const curl_slist* item = list_; item; item = item->next) lines.emplace_back(item->data);
    return lines;
}

}  // namespace Net
