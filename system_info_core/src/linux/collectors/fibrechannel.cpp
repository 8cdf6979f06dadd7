// fibrechannel: each host of <sysfs>/class/fc_host (the FC transport's
// attributes and statistics, drivers/scsi/scsi_transport_fc.c), as the node
// exporter lists them: one info series of its attributes and its counters,
// where a counter of all ones is one the firmware does not keep and is left
// out.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "common/sysfs_number.hpp"
#include "linux/collectors/collectors.hpp"
#include "posix/directory.hpp"
#include "posix/file.hpp"
#include "system_info_core/collection_error.hpp"
#include "system_info_core/label_text.hpp"

namespace system_info_core::linux_source {

namespace {

// A name attribute ("0x1000e0071bce95f2") without its "0x".
std::string without_prefix(std::string value) { return value.size() > 2 ? value.substr(2) : value; }

}  // namespace

// Figures are gathered in a local vector and handed to the outcome once every host has been read,
// so a failure or an early return at a later host publishes nothing of the earlier ones. For each
// host the attributes are read first, then the statistics directory fills an array that runs
// parallel to kCounters, and both are turned into figures at the end.
void collect_fibrechannel(const CollectorContext& context, MetricsSnapshot&, CollectorOutcome& outcome) {
    const std::string base = context.sys("class/fc_host");
    int error = 0;
    std::vector<std::string> hosts = detail::sorted_entry_names(base, error);
    // Only a missing directory counts as no data. One that exists but is empty passes both checks,
    // skips the loop and ends with an empty list of figures, no_data not being set here.
    if (error == ENOENT) {
        outcome.no_data = true;
        return;
    }
    if (error != 0) detail::throw_read_failure(base, error);
    // The statistics in the exporter's order, by the figure's key.
    static const char* const kCounters[][2] = {
        {"dumped_frames", "dumped_frames"},
        {"error_frames", "error_frames"},
        {"invalid_crc_count", "invalid_crc"},
        {"rx_frames", "rx_frames"},
        {"rx_words", "rx_words"},
        {"tx_frames", "tx_frames"},
        {"tx_words", "tx_words"},
        {"seconds_since_last_reset", "seconds_since_last_reset"},
        {"invalid_tx_word_count", "invalid_tx_words"},
        {"link_failure_count", "link_failure"},
        {"loss_of_sync_count", "loss_of_sync"},
        {"loss_of_signal_count", "loss_of_signal"},
        {"nos_count", "nos"},
        {"fcp_packet_aborts", "fcp_packet_aborts"},
    };
    // The table's row number is also the index into counters, so a row added to kCounters enlarges
    // both and needs no other change.
    constexpr std::size_t kCounterCount = std::size(kCounters);
    std::vector<LabelledFigure> figures;
    for (const std::string& host : hosts) {
        const std::string dir = base + "/" + host;
        // Strict, unlike the statistics further down: any non-zero status, ENOENT included, fails
        // the whole collector and not just this host.
        auto attribute = [&](const char* name) {
            std::string path = dir + "/" + name;
            std::string value;
            int status = read_sysfs_text(path, value);
            if (status != 0) detail::throw_read_failure(path, status);
            return value;
        };
        const std::string speed = attribute("speed"), port_state = attribute("port_state"),
                          port_type = attribute("port_type");
        attribute("node_name");  // read as the exporter reads it, though no label shows it
        // For the three names, "0x010200" becomes "010200", while a value of two characters or
        // fewer is kept whole.
        const std::string port_id = without_prefix(attribute("port_id")),
                          port_name = without_prefix(attribute("port_name")),
                          fabric_name = without_prefix(attribute("fabric_name")),
                          dev_loss_tmo = attribute("dev_loss_tmo"), symbolic_name = attribute("symbolic_name"),
                          supported_classes = attribute("supported_classes"),
                          supported_speeds = attribute("supported_speeds");

        const std::string stats = dir + "/statistics";
        std::vector<std::string> files = detail::sorted_entry_names(stats, error);
        // One host without a statistics directory ends the collection for all of them: the figures
        // of the hosts before it are dropped with the local vector.
        if (error == ENOENT) {
            outcome.no_data = true;
            return;
        }
        if (error != 0) detail::throw_read_failure(stats, error);
        // Zero is the starting value, so a statistic whose file is missing or passed over below is
        // still reported, as 0; only all ones keeps it out.
        std::uint64_t counters[kCounterCount] = {};
        for (const std::string& file : files) {
            if (file == "reset_statistics") continue;
            std::string path = stats + "/" + file;
            struct stat info {};
            // lstat does not follow links, so a symbolic link is passed over like a directory, and
            // so is an entry that vanished after the listing.
            if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
            std::string text;
            int status = read_sysfs_text(path, text);
            // Write-only files, and statistics the driver does not offer.
            if (status == ENOENT || status == EOPNOTSUPP || status == EINVAL) continue;
            // This holds for files that kCounters does not name too: they are read like the rest,
            // and another error such as EIO in one of them fails the collector.
            if (status != 0) detail::throw_read_failure(path, status);
            for (std::size_t c = 0; c < kCounterCount; ++c) {
                if (file != kCounters[c][0]) continue;
                auto value = detail::parse_counter_u64(text);
                // Only text whose file matched a row gets parsed, so an unlisted file may hold
                // anything.
                if (!value)
                    throw CollectionError("Failed to read " + path + ": not a count: '" + label_text(text) + "'");
                counters[c] = *value;
            }
        }
        const std::string fc_host = label_text(host);
        figures.push_back({"info",
                           {{"dev_loss_tmo", label_text(dev_loss_tmo)},
                            {"fabric_name", label_text(fabric_name)},
                            {"fc_host", fc_host},
                            {"port_id", label_text(port_id)},
                            {"port_name", label_text(port_name)},
                            {"port_state", label_text(port_state)},
                            {"port_type", label_text(port_type)},
                            {"speed", label_text(speed)},
                            {"supported_classes", label_text(supported_classes)},
                            {"supported_speeds", label_text(supported_speeds)},
                            {"symbolic_name", label_text(symbolic_name)}},
                           1});
        for (std::size_t c = 0; c < kCounterCount; ++c) {
            // Compared as an integer, before the conversion: as a double, 18446744073709551615
            // rounds to 2^64 and could not be told from its neighbours.
            if (counters[c] == UINT64_MAX) continue;
            figures.push_back({kCounters[c][1], {{"fc_host", fc_host}}, static_cast<double>(counters[c])});
        }
    }
    // Replaces whatever the outcome's list held instead of appending to it.
    outcome.figures = std::move(figures);
}

}  // namespace system_info_core::linux_source
