// One connection per server (and whatever else makes two connections the
// same), shared by every source that reads through it: made for the first,
// kept while any still holds it, and made anew for the next one after that.
// GUI thread only.
#pragma once

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace tolvar::view {

template <typename Key, typename Connection>
class SharedConnections {
public:
    // The connection for this key, or the one make() gives when none is in use.
    template <typename Make>
    static std::shared_ptr<Connection> get(const Key& key, Make make) {
        auto& all = inUse();
        std::erase_if(all, [](const auto& e) { return e.second.expired(); });
        for (const auto& [k, c] : all)
            if (k == key)
                if (auto shared = c.lock()) return shared;
        std::shared_ptr<Connection> made(make());
        all.emplace_back(key, made);
        return made;
    }

private:
    static std::vector<std::pair<Key, std::weak_ptr<Connection>>>& inUse() {
        static std::vector<std::pair<Key, std::weak_ptr<Connection>>> all;
        return all;
    }
};

}  // namespace tolvar::view
