// The connection counters that hostinfo and serverrequestconnectioninfo both report, read
// the same way for both records (internal to the command operations).
#pragma once

namespace OstrumTS3 {

// Copies twelve traffic counters from a reply into a record, key by key, each into the member of
// the same name. Both types are template parameters, so the header needs no includes: a reply must
// offer Get(key, member), and a record that lacks one of the members fails to compile. Nothing is
// returned; if a Get raises, the members before it are already written and those after it keep
// their earlier values.
template <class TReply, class TRecord> void ReadConnectionTotals(const TReply& reply, TRecord& record)
{
    reply.Get("connection_filetransfer_bandwidth_sent", record.connection_filetransfer_bandwidth_sent);
    reply.Get("connection_filetransfer_bandwidth_received", record.connection_filetransfer_bandwidth_received);
    reply.Get("connection_filetransfer_bytes_sent_total", record.connection_filetransfer_bytes_sent_total);
    reply.Get("connection_filetransfer_bytes_received_total", record.connection_filetransfer_bytes_received_total);
    reply.Get("connection_packets_sent_total", record.connection_packets_sent_total);
    reply.Get("connection_bytes_sent_total", record.connection_bytes_sent_total);
    reply.Get("connection_packets_received_total", record.connection_packets_received_total);
    reply.Get("connection_bytes_received_total", record.connection_bytes_received_total);
    reply.Get("connection_bandwidth_sent_last_second_total", record.connection_bandwidth_sent_last_second_total);
    reply.Get("connection_bandwidth_sent_last_minute_total", record.connection_bandwidth_sent_last_minute_total);
    reply.Get("connection_bandwidth_received_last_second_total", record.connection_bandwidth_received_last_second_total);
    reply.Get("connection_bandwidth_received_last_minute_total", record.connection_bandwidth_received_last_minute_total);
}

} // namespace OstrumTS3
