#pragma once
// How the engine's filter classes make themselves known to the platform's
// filter registry. A class registers under its registered name with its
// display name and categories, and under its class name as a hidden alias,
// so a request by either name yields a new instance of the class; a class
// that never registers is reachable by its class name alone (hidden, in no
// list). Registration happens once per class, when the library loads.
// Ownership: the registry keeps its entries for the process.
// Threads: registration and lookups are safe from any thread.

#include "ci/FilterAttributes.hpp"
#include "ci/FilterRegistry.hpp"
#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"

#include <initializer_list>
#include <string_view>

/// The standard categories: colour adjustment, video, still image.
fnd::Ref<fnd::Array> DGStandardCategories();
/// The standard categories, then interlaced and non-square pixels.
fnd::Ref<fnd::Array> DGStandardAndRasterCategories();
/// An array of the given categories, in order.
fnd::Ref<fnd::Array> DGCategories(std::initializer_list<std::string_view> categories);

/// Class attributes of a display name and categories (null: a display name only).
fnd::Ref<fnd::Dictionary> DGClassAttributes(std::string_view displayName, fnd::Ref<fnd::Array> categories);

/// Registers `constructor` under `registeredName` (visible) and, when it
/// differs, under `className` (hidden).
void DGRegisterFilter(std::string_view registeredName, std::string_view className,
    ci::FilterConstructor constructor, fnd::Ref<fnd::Dictionary> classAttributes);
/// Makes `className` reachable by name without registering it in any list.
void DGRegisterUnlistedFilter(std::string_view className, ci::FilterConstructor constructor);

#define DG_FILTER_CONCAT_INNER(a, b) a##b
#define DG_FILTER_CONCAT(a, b) DG_FILTER_CONCAT_INNER(a, b)

/// Registers filter class `Type` (class name `className`) under `registeredName`
/// at load time; `categories` is an fnd::Ref<fnd::Array> (null: none).
#define DG_REGISTER_FILTER(Type, registeredName, className, displayName, categories)              \
    static const bool DG_FILTER_CONCAT(dgFilterRegistered_, __COUNTER__) = [] {                   \
        ::DGRegisterFilter(registeredName, className, ::ci::filterConstructor<Type>(),            \
            ::DGClassAttributes(displayName, categories));                                        \
        return true;                                                                               \
    }();

/// Makes filter class `Type` reachable by its class name only.
#define DG_REGISTER_UNLISTED_FILTER(Type, className)                                               \
    static const bool DG_FILTER_CONCAT(dgFilterRegistered_, __COUNTER__) = [] {                   \
        ::DGRegisterUnlistedFilter(className, ::ci::filterConstructor<Type>());                   \
        return true;                                                                               \
    }();
