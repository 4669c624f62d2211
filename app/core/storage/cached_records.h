#pragma once

#include <QJsonObject>
#include <QList>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/utils/ordered_json.h"

// What the local cache stores of a record is the record's own JSON form: the features write
// theirs with `toJson` and read them back with `fromJson`, so the cache knows no feature.

// A record that the local cache writes a little after it was handed over: its JSON form is
// made when it is written, so the turn that saved a large one does not pay for it.
class DeferredJson {
  public:
    virtual ~DeferredJson() = default;
    virtual OrderedJson toJson() const = 0;
    // Whether `other`, saved under the same key, writes the same form: far cheaper to find
    // than by writing both.
    virtual bool sameJson(const DeferredJson& other) const = 0;
};
using DeferredJsonPtr = std::shared_ptr<const DeferredJson>;

namespace CachedRecords {

namespace detail {
template <typename T>
struct Shared : std::false_type {};
template <typename T>
struct Shared<std::shared_ptr<T>> : std::true_type {};

// A record kept for a later write; `sameStoredForm` compares what two of them write.
template <typename Record>
class Deferred final : public DeferredJson {
  public:
    explicit Deferred(Record record) : _record(std::move(record)) {}
    OrderedJson toJson() const override { return _record.toJson(); }
    bool sameJson(const DeferredJson& other) const override {
        const auto* same = dynamic_cast<const Deferred*>(&other);
        return same && _record.sameStoredForm(same->_record);
    }

  private:
    const Record _record;
};
}  // namespace detail

// Records, or shared pointers to them (null ones left out), as JSON forms.
template <typename Record>
QList<OrderedJson> toJson(const QList<Record>& records) {
    QList<OrderedJson> forms;
    forms.reserve(records.size());
    for (const Record& r : records) {
        if constexpr (detail::Shared<Record>::value) {
            if (r) forms.append(r->toJson());
        } else {
            forms.append(r.toJson());
        }
    }
    return forms;
}

// One record read from its JSON form; none when there is none or it cannot be read.
template <typename Record>
std::optional<Record> fromJson(const std::optional<QJsonObject>& json) {
    if (!json) return std::nullopt;
    try {
        if constexpr (detail::Shared<Record>::value) {
            using Plain = std::remove_const_t<typename Record::element_type>;
            return std::make_shared<typename Record::element_type>(Plain::fromJson(*json));
        } else {
            return Record::fromJson(*json);
        }
    } catch (...) {
        return std::nullopt;
    }
}

// Records read from a list of JSON forms; none when there is no list or one cannot be read.
template <typename Record>
std::optional<QList<Record>> listFromJson(const std::optional<QList<QJsonObject>>& list) {
    if (!list) return std::nullopt;
    QList<Record> records;
    records.reserve(list->size());
    for (const QJsonObject& json : *list) {
        std::optional<Record> record = fromJson<Record>(json);
        if (!record) return std::nullopt;
        records.append(std::move(*record));
    }
    return records;
}

// A copy of `record` that the cache writes later.
template <typename Record>
DeferredJsonPtr deferred(Record record) {
    return std::make_shared<const detail::Deferred<Record>>(std::move(record));
}

}  // namespace CachedRecords
