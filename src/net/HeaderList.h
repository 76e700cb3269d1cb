#pragma once
#include <string>
#include <vector>

#include "net/Curl.h"

namespace Net {

// A curl_slist of request header lines, in the order added, freed with the object. Lines
// go to libcurl as they stand ("Name: value"; "Name:" suppresses libcurl's own line;
// "Name;" sends an empty one). Keep it alive while a handle points at it.
class HeaderList {
public:
    HeaderList() = default;
    explicit HeaderList(const std::vector<std::string>& lines);
    ~HeaderList();
    HeaderList(HeaderList&& other) noexcept;
    HeaderList& operator=(HeaderList&& other) noexcept;
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;

    // False when libcurl could not copy the line (the list stays as it was).
    bool Add(const std::string& line);
    curl_slist* Get() const { return list_; }
    std::vector<std::string> Lines() const;

private:
    curl_slist* list_ = nullptr;
};

}  // namespace Net
