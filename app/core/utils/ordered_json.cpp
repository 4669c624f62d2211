/*
 * Builds JSON that keeps members in the order they were added, unlike QJsonObject, which keeps
 * keys sorted, and writes it out itself. A value holds one Type tag plus the field for that kind.
 * set and append turn a value into an object or an array on first use. Object members live in a
 * vector searched in order, so a repeated key replaces its value in place. write serializes
 * recursively with its own string escaping, and toJsonValue and fromJsonValue convert to and from
 * Qt's JSON types.
 */
#include "core/utils/ordered_json.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <cmath>

OrderedJson::OrderedJson(bool value) : _type(Type::Bool), _bool(value) {}
// int and qint64 share the Integer kind, so both are written without a decimal point.
OrderedJson::OrderedJson(int value) : _type(Type::Integer), _integer(value) {}
OrderedJson::OrderedJson(qint64 value) : _type(Type::Integer), _integer(value) {}
OrderedJson::OrderedJson(double value) : _type(Type::Double), _double(value) {}
OrderedJson::OrderedJson(const QString& value) : _type(Type::String), _string(value) {}
// Narrow strings are taken as UTF-8.
OrderedJson::OrderedJson(const char* value)
    : _type(Type::String), _string(QString::fromUtf8(value)) {}

OrderedJson OrderedJson::array(std::initializer_list<OrderedJson> items) {
    OrderedJson v;
    v._type = Type::Array;
    v._items.assign(items.begin(), items.end());
    return v;
}

OrderedJson OrderedJson::object(std::initializer_list<Member> members) {
    OrderedJson v;
    v._type = Type::Object;
    // Going through set means a key listed twice keeps its first position and takes the later
    // value.
    for (const auto& m : members) v.set(m.first, m.second);
    return v;
}

OrderedJson OrderedJson::fromJsonValue(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::Bool:
            return OrderedJson(value.toBool());
        case QJsonValue::Double: {
            const double d = value.toDouble();
            // Only whole numbers that a double holds exactly, below 2^53 in magnitude, become
            // Integer; 2.5, NaN and larger values stay Double.
            if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.007199254740992e15)
                return OrderedJson(static_cast<qint64>(d));
            return OrderedJson(d);
        }
        case QJsonValue::String:
            return OrderedJson(value.toString());
        case QJsonValue::Array: {
            OrderedJson a = array();
            for (const QJsonArray items = value.toArray(); const auto& item : items)
                a.append(fromJsonValue(item));
            return a;
        }
        case QJsonValue::Object: {
            OrderedJson o = object();
            const QJsonObject obj = value.toObject();
            // Members are added in the order the QJsonObject iterates them, so the result follows
            // its key order.
            for (auto it = obj.begin(); it != obj.end(); ++it)
                o.set(it.key(), fromJsonValue(it.value()));
            return o;
        }
        default:
            return OrderedJson();
    }
}

OrderedJson& OrderedJson::set(const QString& key, OrderedJson value) {
    // Setting a key on a value that is not an object turns it into an empty object first; the tag
    // then ignores the old scalar fields.
    if (_type != Type::Object) {
        _type = Type::Object;
        _members.clear();
    }
    for (auto& m : _members) {
        // The search is linear and keys compare case-sensitively, so each set costs one pass over
        // the members.
        if (m.first == key) {
            m.second = std::move(value);
            return *this;
        }
    }
    _members.emplace_back(key, std::move(value));
    return *this;
}

OrderedJson& OrderedJson::append(OrderedJson value) {
    if (_type != Type::Array) {
        _type = Type::Array;
        // As in set, appending to a value that is not an array replaces its content with a new
        // list.
        _items.clear();
    }
    _items.push_back(std::move(value));
    return *this;
}

QByteArray OrderedJson::toJson() const {
    QByteArray out;
    write(out);
    return out;
}

void writeJsonString(QByteArray& out, const QString& text) {
    out.append('"');
    // Escaping works on UTF-8 bytes. Every byte of a multi-byte character is 0x80 or higher, so
    // those pass through unchanged, and only ASCII control bytes, the quote and the backslash are
    // escaped.
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            default:
                if (u < 0x20) {
                    static const char hex[] = "0123456789abcdef";
                    out.append("\\u00");
                    out.append(hex[u >> 4]);
                    out.append(hex[u & 0xF]);
                } else {
                    out.append(c);
                }
        }
    }
    out.append('"');
}

void OrderedJson::write(QByteArray& out) const {
    switch (_type) {
        case Type::Null:
            out.append("null");
            break;
        case Type::Bool:
            out.append(_bool ? "true" : "false");
            break;
        case Type::Integer:
            out.append(QByteArray::number(_integer));
            break;
        case Type::Double:
            if (!std::isfinite(_double)) {
                out.append("null");  // JSON has no NaN or infinity
            } else {
                // The shortest form that reads back the same value: 0.1 is written as "0.1".
                out.append(QByteArray::number(_double, 'g', QLocale::FloatingPointShortest));
            }
            break;
        case Type::String:
            writeJsonString(out, _string);
            break;
        case Type::Array: {
            out.append('[');
            bool first = true;
            for (const auto& item : _items) {
                // A comma goes before every element except the first, with no spaces, so the
                // output is compact.
                if (!first) out.append(',');
                first = false;
                item.write(out);
            }
            out.append(']');
            break;
        }
        case Type::Object: {
            out.append('{');
            bool first = true;
            for (const auto& [key, value] : _members) {
                if (!first) out.append(',');
                first = false;
                writeJsonString(out, key);
                out.append(':');
                value.write(out);
            }
            out.append('}');
            break;
        }
    }
}

QJsonValue OrderedJson::toJsonValue() const {
    switch (_type) {
        case Type::Null:
            return QJsonValue(QJsonValue::Null);
        case Type::Bool:
            return QJsonValue(_bool);
        case Type::Integer:
            return QJsonValue(_integer);
        case Type::Double:
            return QJsonValue(_double);
        case Type::String:
            return QJsonValue(_string);
        case Type::Array: {
            QJsonArray a;
            for (const auto& item : _items) a.append(item.toJsonValue());
            return a;
        }
        case Type::Object: {
            QJsonObject o;
            // QJsonObject keeps its keys sorted, so the member order is lost in this conversion;
            // only toJson preserves it.
            for (const auto& [key, value] : _members) o.insert(key, value.toJsonValue());
            return o;
        }
    }
    return {};
}
