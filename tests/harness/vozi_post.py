#!/usr/bin/python3
"""Posts a ResultsMessage to a results listener with a client generated from kxVozi.proto.

Usage: vozi_post.py GEN_DIR TARGET METRICS_JSON
  METRICS_JSON: a list of {"namespace", "unit", "version", "data", "seconds", "nanos", "tags", "omit"};
  "omit" names fields left out (sent unchecked, so the listener's library sees the gap).
Prints "OK" or "<status code name>|<details>".
"""
import json
import sys


def post(gen_dir, target, metrics):
    sys.path.insert(0, gen_dir)
    import grpc
    import kxVozi_pb2
    from google.protobuf import empty_pb2

    msg = kxVozi_pb2.ResultsMessage()
    for m in metrics:
        w = msg.metrics.add()
        omit = set(m.get("omit", []))
        if "timestamp" not in omit:
            w.timestamp.seconds = int(m.get("seconds", 0))
            w.timestamp.nanos = int(m.get("nanos", 0))
        for field, default in (("namespace", ""), ("unit", ""), ("version", 1), ("data", 0.0)):
            if field not in omit:
                setattr(w, field, m.get(field, default))
        for k, v in m.get("tags", {}).items():
            w.tags[k] = v
    with grpc.insecure_channel(target) as channel:
        call = channel.unary_unary(
            "/KestrixVozi.VoziResultsService/PostResults",
            request_serializer=lambda r: r.SerializePartialToString(),
            response_deserializer=empty_pb2.Empty.FromString)
        try:
            call(msg, timeout=10)
            return "OK"
        except grpc.RpcError as e:
            return "%s|%s" % (e.code().name, e.details())


if __name__ == "__main__":
    print(post(sys.argv[1], sys.argv[2], json.loads(sys.argv[3])), flush=True)
