#include "qxtest/piecewise_frames.h"

#include <unistd.h>

#include <algorithm>
#include <istream>

#include "cefclient_utils.h"

namespace qxtest {

std::thread writeFramesInPieces(int fd, std::vector<std::string> payloads, std::size_t piece)
{
    return std::thread([fd, payloads = std::move(payloads), piece] {
        std::string bytes;
        for (const std::string& payload : payloads) {
            char header[cefclient_utils::kFrameHeaderSize];
            cefclient_utils::writeFrameHeader(payload.size(), header);
            bytes.append(header, sizeof header);
            bytes += payload;
        }
        for (std::size_t done = 0; done < bytes.size();) {
            const std::size_t take = std::min(piece, bytes.size() - done);
            const ssize_t n = ::write(fd, bytes.data() + done, take);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
}

bool startAFrameWithoutItsEnd(int fd)
{
    char header[cefclient_utils::kFrameHeaderSize];
    cefclient_utils::writeFrameHeader(std::size_t(1) << 20, header);
    return ::write(fd, header, sizeof header) == static_cast<ssize_t>(sizeof header) && ::write(fd, "part", 4) == 4;
}

std::string framesReadBackInPieces(const ReaderFactory& makeReader)
{
    std::string large((std::size_t(2) << 20) + 5, '\0');
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    const std::vector<std::string> sent = {"first", large, std::string(1, '\xFF'), "last"};
    for (const std::size_t piece : {std::size_t(509), std::size_t(8191), std::size_t(65537), std::size_t(3) << 20}) {
        const std::string where = "pieces of " + std::to_string(piece) + " bytes: ";
        int fds[2];
        if (::pipe(fds) != 0)
            return "no pipe";
        std::thread writer = writeFramesInPieces(fds[1], sent, piece);
        std::string problem;
        {
            const std::unique_ptr<std::streambuf> reader = makeReader(fds[0]);
            std::istream in(reader.get());
            for (std::size_t i = 0; i < sent.size() && problem.empty(); ++i) {
                std::string payload;
                cefclient_utils::readMessageFromPipe(in, payload);
                if (!in.good() || payload != sent[i])
                    problem = where + "frame " + std::to_string(i) + " came back as " + std::to_string(payload.size()) +
                              " bytes, not " + std::to_string(sent[i].size());
            }
            std::string after = "unchanged";
            cefclient_utils::readMessageFromPipe(in, after);
            if (problem.empty() && (in.good() || after != "unchanged"))
                problem = where + "a frame after the last one";
        }
        ::close(fds[0]);
        writer.join();
        if (!problem.empty())
            return problem;
    }
    return "";
}

std::string aStopEndsAReadThatWaitsForTheRest(const ReaderFactory& makeReader,
                                              const std::function<void(std::streambuf&)>& stop)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "no pipe";
    std::string problem;
    if (!startAFrameWithoutItsEnd(fds[1])) {
        problem = "the frame's start could not be written";
    } else {
        const std::unique_ptr<std::streambuf> buffer = makeReader(fds[0]);
        std::istream in(buffer.get());
        std::thread stopper([&] { stop(*buffer); });
        std::string payload = "unchanged";
        cefclient_utils::readMessageFromPipe(in, payload);  // the writing end stays open
        stopper.join();
        if (in.good())
            problem = "the stream is still good after the stop";
        else if (payload != "unchanged")
            problem = "the stopped read gave a payload of " + std::to_string(payload.size()) + " bytes";
    }
    ::close(fds[1]);
    ::close(fds[0]);
    return problem;
}

}  // namespace qxtest
