# Prints how many of the names (a JSON list, second argument) some string of the JSON document
# (first argument) holds, as Python's parser reads both.
import json, sys


def strings(v):
    if isinstance(v, str):
        yield v
    elif isinstance(v, dict):
        for k, x in v.items():
            yield k
            yield from strings(x)
    elif isinstance(v, list):
        for x in v:
            yield from strings(x)


doc = list(strings(json.load(open(sys.argv[1], encoding='utf-8'))))
print(sum(any(n in s for s in doc) for n in json.load(open(sys.argv[2], encoding='utf-8'))))
