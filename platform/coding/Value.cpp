#include "platform/coding/Value.hpp"

#include <limits>

namespace velmor::coding {

Object::Object(std::initializer_list<Entry> entries) {
    for (const auto& entry : entries) {
        set(entry.first, entry.second);
    }
}

std::size_t Object::position(const std::string& key) const {
    if (!index_.empty()) {
        auto found = index_.find(key);
        return found != index_.end() ? found->second : entries_.size();
    }
    std::size_t at = 0;
    while (at < entries_.size() && entries_[at].first != key) {
        ++at;
    }
    return at;
}

void Object::set(std::string key, Value value) {
    if (std::size_t at = position(key); at < entries_.size()) {
        entries_[at].second = std::move(value);
        return;
    }
    entries_.emplace_back(std::move(key), std::move(value));
    if (!index_.empty()) {
        try {
            index_.emplace(entries_.back().first, entries_.size() - 1);
        } catch (...) {
            entries_.pop_back();
            throw;
        }
    } else if (entries_.size() >= indexedSize) {
        // Built whole before it is used, so a failure leaves the scan in charge.
        std::unordered_map<std::string, std::size_t> index;
        index.reserve(entries_.size() * 2);
        for (std::size_t at = 0; at < entries_.size(); ++at) {
            index.emplace(entries_[at].first, at);
        }
        index_ = std::move(index);
    }
}

void Object::erase(const std::string& key) {
    const std::size_t at = position(key);
    if (at == entries_.size()) {
        return;
    }
    // `key` may be the entry's own, so the index lets go of it first.
    index_.erase(key);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
    for (std::size_t later = at; !index_.empty() && later < entries_.size(); ++later) {
        index_[entries_[later].first] = later;
    }
}

const Value* Object::find(const std::string& key) const {
    const std::size_t at = position(key);
    return at < entries_.size() ? &entries_[at].second : nullptr;
}

bool operator==(const Object& a, const Object& b) {
    return a.entries_ == b.entries_;
}

// Unsigned values that fit a signed integer are stored signed, so the two spellings of one number
// compare equal.
Value::Value(unsigned long value) {
    if (value <= static_cast<unsigned long>(std::numeric_limits<std::int64_t>::max())) {
        storage_ = static_cast<std::int64_t>(value);
    } else {
        storage_ = static_cast<std::uint64_t>(value);
    }
}

Value::Value(unsigned long long value) : Value(static_cast<unsigned long>(value)) {}

namespace {

// An array or dictionary that is not empty: what the destruction of a value must take apart.
bool holdsElements(const Value& value) {
    const Array* array = value.get<Array>();
    const Object* object = value.get<Object>();
    return (array != nullptr && !array->empty()) || (object != nullptr && !object->empty());
}

} // namespace

Value::Value(const Value& other) {
    // Built apart, so that a failure part of the way destroys what was made by the same loop.
    Value made;
    struct Copy {
        const Value* from;
        Value* to;
    };
    std::vector<Copy> pending{{&other, &made}};
    while (!pending.empty()) {
        const Copy copy = pending.back();
        pending.pop_back();
        if (const Array* array = copy.from->get<Array>()) {
            // Sized once, so the places of the elements stay where `pending` points.
            Array& elements = copy.to->storage_.emplace<Array>(array->size());
            for (std::size_t at = 0; at < array->size(); ++at) {
                pending.push_back({&(*array)[at], &elements[at]});
            }
        } else if (const Object* object = copy.from->get<Object>()) {
            Object& entries = copy.to->storage_.emplace<Object>();
            entries.entries_.reserve(object->entries_.size());
            for (const auto& entry : object->entries_) {
                entries.entries_.emplace_back(entry.first, Value());
            }
            entries.index_ = object->index_;
            for (std::size_t at = 0; at < object->entries_.size(); ++at) {
                pending.push_back({&object->entries_[at].second, &entries.entries_[at].second});
            }
        } else {
            copy.to->storage_ = copy.from->storage_;
        }
    }
    storage_ = std::move(made.storage_);
}

Value& Value::operator=(const Value& other) {
    if (this != &other) {
        *this = Value(other);
    }
    return *this;
}

Value& Value::operator=(Value&& other) noexcept {
    if (this != &other) {
        // What this value held is destroyed only after `other`, which may lie inside it, is taken.
        Value previous(std::move(*this));
        storage_ = std::move(other.storage_);
    }
    return *this;
}

void Value::moveContainersInto(std::vector<Value>& pending) {
    auto take = [&](Value& element) {
        if (holdsElements(element)) {
            pending.push_back(std::move(element));
        }
    };
    if (Array* array = std::get_if<Array>(&storage_)) {
        for (Value& element : *array) {
            take(element);
        }
    } else if (Object* object = std::get_if<Object>(&storage_)) {
        for (auto& entry : object->entries_) {
            take(entry.second);
        }
    }
}

Value::~Value() {
    if (!holdsElements(*this)) {
        return;
    }
    // Each container is taken out of its parent before it is destroyed, so that each destruction
    // meets only empty containers below it.
    try {
        std::vector<Value> pending;
        moveContainersInto(pending);
        while (!pending.empty()) {
            Value last = std::move(pending.back());
            pending.pop_back();
            last.moveContainersInto(pending);
        }
    } catch (...) {
        // Out of memory for the list: what is left is destroyed level by level after all.
    }
}

const char* Value::kindDescription() const {
    // One description for each kind below: a kind added to the value's storage is described here too.
    static_assert(std::variant_size_v<decltype(storage_)> == 11);
    switch (storage_.index()) {
    case 0:
        return "null";
    case 1:
        return "a boolean";
    case 2:
    case 3:
    case 4:
        return "a number";
    case 5:
        return "a string";
    case 6:
        return "data";
    case 7:
        return "a date";
    case 8:
        return "an array";
    case 9:
        return "a dictionary";
    default: // 10
        return "a UID";
    }
}

} // namespace velmor::coding
