# json.dumps of a document of about 200 KB of records.
import json


def document():
    recs = []
    for i in range(1500):
        recs.append({"id": i, "name": "user%05d" % i, "active": i % 3 == 0, "score": (i % 40) * 0.25,
                     "tags": ["t%d" % (i % 7), "g%d" % (i % 5)], "ref": None, "note": "cafe \"%d\"" % i})
    return {"records": recs, "count": len(recs)}


doc = document()
total = 0
for _ in range(250):
    total += len(json.dumps(doc))
print(total, len(json.dumps(doc, separators=(",", ":"))))
