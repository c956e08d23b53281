#pragma once

#include "platform/coding/Value.hpp"

#include <cstddef>
#include <string>
#include <utility>

namespace velmor::testing {

// `levels` containers one inside the other around the string "leaf": an array innermost, then a
// dictionary holding it under "k", and so on in turn. Built without copying what lies below a level.
inline coding::Value deepValue(std::size_t levels) {
    coding::Value value("leaf");
    for (std::size_t level = 0; level < levels; ++level) {
        if (level % 2 == 0) {
            coding::Array array;
            array.push_back(std::move(value));
            value = coding::Value(std::move(array));
        } else {
            coding::Object object;
            object.set("k", std::move(value));
            value = coding::Value(std::move(object));
        }
    }
    return value;
}

// How many containers `value` holds one inside the other, each with a single element as
// `deepValue` makes them, and what lies at the bottom; followed by a loop, not a call per level.
inline std::pair<std::size_t, coding::Value> deepValueBottom(const coding::Value& value) {
    const coding::Value* level = &value;
    std::size_t levels = 0;
    for (;;) {
        if (const auto* array = level->get<coding::Array>(); array != nullptr && array->size() == 1) {
            level = &array->front();
        } else if (const auto* object = level->get<coding::Object>(); object != nullptr && object->size() == 1) {
            level = &object->entries().front().second;
        } else {
            return {levels, *level};
        }
        ++levels;
    }
}

} // namespace velmor::testing
