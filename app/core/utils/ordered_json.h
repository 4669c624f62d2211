#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// A JSON value whose objects keep the order their members were added in. QJsonObject sorts
// its keys, so request bodies and `toJson` forms with a given key order are built with this.
class OrderedJson {
  public:
    enum class Type { Null, Bool, Integer, Double, String, Array, Object };
    using Member = std::pair<QString, OrderedJson>;

    OrderedJson() = default;
    OrderedJson(std::nullptr_t) {}
    OrderedJson(bool value);
    OrderedJson(int value);
    OrderedJson(qint64 value);
    OrderedJson(double value);
    OrderedJson(const QString& value);
    OrderedJson(const char* value);
    template <typename T>
    OrderedJson(const std::optional<T>& value) : OrderedJson() {
        if (value) *this = OrderedJson(*value);
    }

    static OrderedJson array(std::initializer_list<OrderedJson> items = {});
    static OrderedJson object(std::initializer_list<Member> members = {});
    // Objects read this way take QJsonObject's (sorted) member order.
    static OrderedJson fromJsonValue(const QJsonValue& value);

    Type type() const { return _type; }
    bool isNull() const { return _type == Type::Null; }

    // Object: replaces the member in place when present, else appends it.
    OrderedJson& set(const QString& key, OrderedJson value);
    // Array: appends.
    OrderedJson& append(OrderedJson value);

    const std::vector<Member>& members() const { return _members; }
    const std::vector<OrderedJson>& items() const { return _items; }

    QByteArray toJson() const;  // compact text
    QJsonValue toJsonValue() const;

  private:
    void write(QByteArray& out) const;

    Type _type = Type::Null;
    bool _bool = false;
    qint64 _integer = 0;
    double _double = 0;
    QString _string;
    std::vector<OrderedJson> _items;
    std::vector<Member> _members;
};

// Writes a JSON string literal (quotes included) into `out`.
void writeJsonString(QByteArray& out, const QString& text);
