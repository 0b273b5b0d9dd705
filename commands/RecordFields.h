// Reading a single-record reply by a table of (key, member) pairs (internal to the command
// operations, not installed).
#pragma once

#include "OstrumTS3/OstrumTS3.h"
#include "session/Reply.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace OstrumTS3 {

// A field with a rule of its own (a text cut short, a flag found inside a list): it gets the
// value's text and writes its member.
template <class TRecord> using TTextRule = void (*)(TRecord& record, std::string_view text);

// One field of a single-record reply: its key and the member it goes to. The member's type
// picks the conversion: text, Int64, UInt64, Byte, Double, Boolean, a list of ids.
template <class TRecord> struct TFieldKey
{
    std::string_view key;
    std::variant<std::string TRecord::*, std::int64_t TRecord::*, std::uint64_t TRecord::*, std::uint8_t TRecord::*,
                 double TRecord::*, bool TRecord::*, std::vector<std::int64_t> TRecord::*, TTextRule<TRecord>>
        member;
};

namespace Detail {

template <class TMember> struct TMemberType;
template <class T, class TRecord> struct TMemberType<T TRecord::*>
{
    using type = T;
};

// One field of a table, its conversion picked while compiling. text: room for the fields
// read as text first, shared by the fields of one table.
template <const auto& fields, std::size_t i, class TResponse>
void ReadField(const TReply& reply, TResponse& response, std::string& text)
{
    constexpr auto& field = fields[i];
    constexpr auto member = std::get<field.member.index()>(field.member);
    using TMember = std::remove_const_t<decltype(member)>;
    if constexpr (!std::is_member_object_pointer_v<TMember>) {
        reply.Get(field.key, text);
        member(response, text);
    } else if constexpr (std::is_same_v<typename TMemberType<TMember>::type, std::vector<std::int64_t>>) {
        reply.Get(field.key, text);
        response.*member = ParseIdList(field.key, text);
    } else {
        reply.Get(field.key, response.*member);
    }
}

template <const auto& fields, class TResponse, std::size_t... i>
void ReadFieldsAt(const TReply& reply, TResponse& response, std::index_sequence<i...>)
{
    std::string text;
    (ReadField<fields, i>(reply, response, text), ...);
}

} // namespace Detail

// Reads the fields of a table in its order through reply.Get: a table in the order servers
// send the keys is read without an index. Every member in the table is written, a missing key
// with its lookup's not-found value; a list of ids that does not convert raises TConvertError
// and leaves the fields after it as they were. The response may be a record derived from the
// table's. The table is a template argument so that each field compiles to the call a line of
// its own would make: read by a loop, every field cost a dozen instructions more.
template <const auto& fields, class TResponse> void ReadFields(const TReply& reply, TResponse& response)
{
    Detail::ReadFieldsAt<fields>(reply, response, std::make_index_sequence<std::size(fields)>());
}

// The connection counters, listed once for every record that reports them, each group in the
// order servers send it. The records hold different sets: hostinfo and
// serverrequestconnectioninfo all three groups, serverinfo all three with its counters per
// packet kind before the totals, clientinfo the first and the last.
template <class TRecord>
constexpr TFieldKey<TRecord> kFileTransferBandwidthFields[] = {
    {"connection_filetransfer_bandwidth_sent", &TRecord::connection_filetransfer_bandwidth_sent},
    {"connection_filetransfer_bandwidth_received", &TRecord::connection_filetransfer_bandwidth_received},
};

template <class TRecord>
constexpr TFieldKey<TRecord> kFileTransferTotalsFields[] = {
    {"connection_filetransfer_bytes_sent_total", &TRecord::connection_filetransfer_bytes_sent_total},
    {"connection_filetransfer_bytes_received_total", &TRecord::connection_filetransfer_bytes_received_total},
};

template <class TRecord>
constexpr TFieldKey<TRecord> kConnectionTotalsFields[] = {
    {"connection_packets_sent_total", &TRecord::connection_packets_sent_total},
    {"connection_bytes_sent_total", &TRecord::connection_bytes_sent_total},
    {"connection_packets_received_total", &TRecord::connection_packets_received_total},
    {"connection_bytes_received_total", &TRecord::connection_bytes_received_total},
    {"connection_bandwidth_sent_last_second_total", &TRecord::connection_bandwidth_sent_last_second_total},
    {"connection_bandwidth_sent_last_minute_total", &TRecord::connection_bandwidth_sent_last_minute_total},
    {"connection_bandwidth_received_last_second_total", &TRecord::connection_bandwidth_received_last_second_total},
    {"connection_bandwidth_received_last_minute_total", &TRecord::connection_bandwidth_received_last_minute_total},
};

// The counters that hostinfo and serverrequestconnectioninfo both report, all three groups.
template <class TRecord> void ReadConnectionTotals(const TReply& reply, TRecord& record)
{
    ReadFields<kFileTransferBandwidthFields<TRecord>>(reply, record);
    ReadFields<kFileTransferTotalsFields<TRecord>>(reply, record);
    ReadFields<kConnectionTotalsFields<TRecord>>(reply, record);
}

} // namespace OstrumTS3
