# json.loads of a document of about 200 KB of records.
import json

parts = []
for i in range(1500):
    parts.append('{"id": %d, "name": "user%05d", "active": %s, "score": %s, "tags": ["t%d", "g%d"], "ref": null, '
                 '"note": "caf\\u00e9 \\"%d\\""}' % (i, i, "true" if i % 3 == 0 else "false", (i % 40) * 0.25,
                                                     i % 7, i % 5, i))
text = '{"records": [' + ", ".join(parts) + '], "count": 1500}'
total = 0
for _ in range(250):
    doc = json.loads(text)
    total += len(doc["records"])
recs = doc["records"]
print(len(text), total, sum(r["id"] for r in recs), sum(r["score"] for r in recs), sum(r["active"] for r in recs),
      recs[7]["note"], recs[-1]["tags"])
