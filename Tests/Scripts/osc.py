"""A small OSC 1.0 codec (int32, float32, string) for the test scripts that play the tablet."""
import struct


def _string(text):
    data = text.encode("utf-8") + b"\0"
    return data + b"\0" * (-len(data) % 4)


def encode(address, *arguments):
    tags = ","
    body = b""
    for argument in arguments:
        if isinstance(argument, bool):
            raise TypeError("no booleans in this OSC subset")
        if isinstance(argument, int):
            tags += "i"
            body += struct.pack(">i", argument)
        elif isinstance(argument, float):
            tags += "f"
            body += struct.pack(">f", argument)
        else:
            tags += "s"
            body += _string(argument)
    return _string(address) + _string(tags) + body


def decode(data):
    def read_string(position):
        end = data.index(b"\0", position)
        text = data[position:end].decode("utf-8")
        return text, (end + 4) & ~3

    address, position = read_string(0)
    tags, position = read_string(position)
    arguments = []
    for tag in tags[1:]:
        if tag == "i":
            arguments.append(struct.unpack(">i", data[position:position + 4])[0])
            position += 4
        elif tag == "f":
            arguments.append(struct.unpack(">f", data[position:position + 4])[0])
            position += 4
        elif tag == "s":
            text, position = read_string(position)
            arguments.append(text)
        else:
            raise ValueError(f"unsupported tag {tag}")
    return address, arguments
