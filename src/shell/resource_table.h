#pragma once
// Objects the page refers to by number (menus, menu items, pending updates). Shared by the main thread
// and workers, so every access takes the table's lock. They belong to the page that made them: a new
// page starts with an empty table, and an object a call of an earlier page makes afterwards (a check
// that was still running) is never registered, so its number names nothing.

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

namespace kadenza::shell {

using ResourceId = std::uint32_t;
// Which load of the application page something belongs to (App::page()).
using PageId = std::uint64_t;

// A whole number the page sent as an id, when it fits `Id`. Page numbers run to 2^64, so one
// beyond `Id` names nothing; it is never cut down to the smaller id it would wrap to.
template<typename Id>
std::optional<Id> id_from_json(nlohmann::json const& value)
{
    if (!value.is_number_integer() || (!value.is_number_unsigned() && value.get<std::int64_t>() < 0))
        return std::nullopt;
    auto wide = value.get<std::uint64_t>();
    if (wide > std::numeric_limits<Id>::max())
        return std::nullopt;
    return static_cast<Id>(wide);
}

class ResourceTable {
public:
    // For the page now loaded; main thread, within one of its calls.
    template<typename T>
    ResourceId add(std::shared_ptr<T> object)
    {
        std::lock_guard lock(m_mutex);
        return add_locked(m_page, std::move(object));
    }

    // For the page of a call whose work may end after that page is gone.
    template<typename T>
    ResourceId add_for(PageId page, std::shared_ptr<T> object)
    {
        std::lock_guard lock(m_mutex);
        return add_locked(page, std::move(object));
    }

    // Every entry of the earlier page released; numbers go on counting, so none is reused.
    void begin_page(PageId page)
    {
        std::map<ResourceId, Entry> earlier;
        std::lock_guard lock(m_mutex);
        earlier.swap(m_entries);
        m_page = page;
    }

    // Null when the id is unknown or names an object of another type.
    template<typename T>
    std::shared_ptr<T> get(ResourceId rid) const
    {
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(rid);
        if (it == m_entries.end() || it->second.tag != &type_tag<T>)
            return nullptr;
        return std::static_pointer_cast<T>(it->second.object);
    }

    template<typename T>
    std::shared_ptr<T> take(ResourceId rid)
    {
        auto object = get<T>(rid);
        if (object)
            close(rid);
        return object;
    }

    bool close(ResourceId rid)
    {
        std::lock_guard lock(m_mutex);
        return m_entries.erase(rid) > 0;
    }

private:
    template<typename T>
    static constexpr char type_tag = 0;

    struct Entry {
        std::shared_ptr<void> object;
        char const* tag;
    };

    template<typename T>
    ResourceId add_locked(PageId page, std::shared_ptr<T> object)
    {
        ResourceId rid = m_next++;
        if (page == m_page)
            m_entries.emplace(rid, Entry { std::static_pointer_cast<void>(std::move(object)), &type_tag<T> });
        return rid;
    }

    mutable std::mutex m_mutex;
    std::map<ResourceId, Entry> m_entries;
    ResourceId m_next = 1;
    PageId m_page = 0;
};

}
